// The renderer where the output is no console: the same bytes as on Linux into a pipe, and no
// progress line on anything that is not a console, NUL included.

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "ui/terminal_render_cases.h"
#include "ui/terminal_screen.h"

using namespace render_cases;

namespace {

// A file of the test's own in the temporary folder, opened for bytes as they are.
class TemporaryFile {
public:
    TemporaryFile() {
        char folder[MAX_PATH];
        char name[MAX_PATH];
        EXPECT_NE(GetTempPathA(MAX_PATH, folder), 0u);
        EXPECT_NE(GetTempFileNameA(folder, "qrt", 0, name), 0u);
        m_path = name;
        m_fd = _open(name, _O_RDWR | _O_BINARY | _O_TRUNC);
        EXPECT_GE(m_fd, 0);
    }
    ~TemporaryFile() {
        _close(m_fd);
        DeleteFileA(m_path.c_str());
    }

    int Fd() const { return m_fd; }

    std::string ReadAll() const {
        _lseek(m_fd, 0, SEEK_SET);
        std::string text;
        char buffer[4096];
        for (int count = 0; (count = _read(m_fd, buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(count));
        }
        return text;
    }

private:
    std::string m_path;
    int m_fd = -1;
};

// Both ends of an anonymous pipe, as when the output goes to another program.
struct Pipe {
    Pipe() { EXPECT_EQ(_pipe(ends, 1 << 20, _O_BINARY), 0); }
    ~Pipe() {
        _close(ends[0]);
        if (ends[1] >= 0) _close(ends[1]);
    }

    std::string ReadAll() {
        _close(ends[1]);
        ends[1] = -1;
        std::string text;
        char buffer[4096];
        for (int count = 0; (count = _read(ends[0], buffer, sizeof buffer)) > 0;) {
            text.append(buffer, static_cast<std::size_t>(count));
        }
        return text;
    }

    int ends[2] = {-1, -1};
};

class Rendering : public ::testing::TestWithParam<RenderCase> {};

TEST_P(Rendering, IntoAFileAsIntoAPipeOnLinux) {
    const TemporaryFile file;
    RenderInto(GetParam(), file.Fd());
    EXPECT_EQ(file.ReadAll(), GetParam().onPipe);
}

TEST_P(Rendering, IntoAPipeAsOnLinux) {
    Pipe pipe;
    RenderInto(GetParam(), pipe.ends[1]);
    EXPECT_EQ(pipe.ReadAll(), GetParam().onPipe);
}

INSTANTIATE_TEST_SUITE_P(Messages, Rendering, ::testing::ValuesIn(kRenderCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST(Screen, AFileOrAPipeIsNone) {
    const TemporaryFile file;
    Pipe pipe;

    EXPECT_FALSE(ui::IsRedrawableScreen(file.Fd()));
    EXPECT_FALSE(ui::IsRedrawableScreen(pipe.ends[1]));
    EXPECT_FALSE(ui::ScreenColumns(file.Fd()).has_value());
}

// The C library calls every character device a terminal; a progress line sent to NUL is harmless,
// but one sent to a serial line or a printer is not.
TEST(Screen, NulIsNoneThoughTheCLibraryCallsItATerminal) {
    const int nul = _open("NUL", _O_WRONLY | _O_BINARY);
    ASSERT_GE(nul, 0);
    ASSERT_NE(_isatty(nul), 0) << "the trap this guards against is gone";

    EXPECT_FALSE(ui::IsRedrawableScreen(nul));
    _close(nul);
}

}  // namespace
