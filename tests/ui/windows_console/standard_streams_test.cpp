// Standard output and error carry the setup's bytes as they are: a line ends in a line feed, as on
// Linux, where the C library would have written CR LF.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "ui/standard_streams.h"
#include "ui/terminal_text.h"

namespace {

std::string TemporaryPath() {
    char folder[MAX_PATH];
    char name[MAX_PATH];
    EXPECT_NE(GetTempPathA(MAX_PATH, folder), 0u);
    EXPECT_NE(GetTempFileNameA(folder, "qrs", 0, name), 0u);
    return name;
}

std::string ReadFile(const std::string& path) {
    const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY);
    std::string text;
    char buffer[256];
    for (int count = 0; (count = _read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(count));
    }
    _close(fd);
    return text;
}

// What the stream fd writes while a StandardStreams lives, with fd sent into a file in the C
// library's text mode, its default for the standard streams.
std::string WrittenBy(int fd) {
    const std::string path = TemporaryPath();
    const int file = _open(path.c_str(), _O_WRONLY | _O_TEXT | _O_TRUNC);
    EXPECT_GE(file, 0);
    const int saved = _dup(fd);
    _dup2(file, fd);
    _close(file);
    _setmode(fd, _O_TEXT);
    {
        const ui::StandardStreams streams;
        ui::WriteAll(fd, "Initializing...\nOK\n");
    }
    _dup2(saved, fd);
    _close(saved);
    const std::string text = ReadFile(path);
    DeleteFileA(path.c_str());
    return text;
}

TEST(StandardStreams, OutputLinesEndInALineFeed) {
    EXPECT_EQ(WrittenBy(1), "Initializing...\nOK\n");
}

TEST(StandardStreams, ErrorLinesEndInALineFeed) {
    EXPECT_EQ(WrittenBy(2), "Initializing...\nOK\n");
}

}  // namespace
