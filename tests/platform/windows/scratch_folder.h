#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <gtest/gtest.h>

// A fresh folder for one test under the temporary folder, its name not ASCII so that every path
// the test hands over must pass as UTF-8; removed with everything in it when the test ends.
class ScratchFolder {
public:
    ScratchFolder() {
        const auto unique = std::to_wstring(GetCurrentProcessId()) + L"-" +
                            std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(++s_made);
        m_root = std::filesystem::temp_directory_path() / (L"quarn-r\u00e9gion-" + unique);
        std::filesystem::create_directories(m_root);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Root() const { return m_root; }

private:
    static inline int s_made = 0;
    std::filesystem::path m_root;
};

// A path as the text above the platform carries it: UTF-8.
inline std::string Utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    EXPECT_TRUE(file) << Utf8(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Every entry below folder, hidden ones too: "dir" for a folder, the content of a file, so that a
// temporary left behind or a changed file shows.
inline std::map<std::string, std::string> Listing(const std::filesystem::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = Utf8(std::filesystem::relative(entry.path(), folder));
        entries[name] = entry.is_directory() ? "dir" : ReadBytes(entry.path());
    }
    return entries;
}

// Why a test of links does not run: Wine 8 answers CreateSymbolicLinkW with success and makes
// nothing, and has no reparse points at all (FSCTL_SET_REPARSE_POINT is not supported).
inline constexpr const char* kNoLinksHere = "this system makes no symbolic links (Wine 8)";

// Makes a symbolic link at link to target, as an administrator may; false where none shows after.
inline bool MakeLink(const std::filesystem::path& link, const std::filesystem::path& target,
                     bool folder) {
    const DWORD kind =
        (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), kind)) return false;
    const DWORD attributes = GetFileAttributesW(link.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
