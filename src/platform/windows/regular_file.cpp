#include "platform/regular_file.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/windows/system_error.h"
#include "platform/windows/windows_text.h"

namespace platform {
namespace {

constexpr DWORD kMaxReadBytes = 1u << 30;

// Whoever serves a named pipe put at the path learns who opened it, but may not act as them.
constexpr DWORD kNoImpersonation = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;

// Opened so that a folder opens too and is judged by what it is, and, where links are refused, a
// link in the file's own place is opened as itself. Opening a pipe or a device never waits.
HANDLE OpenForReading(const std::wstring& path, LinkAtPath links) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | kNoImpersonation |
                        (links == LinkAtPath::Refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    return CreateFileW(path.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

// Closes the handle it holds when it goes, keeping errno for the caller's message.
// Threads: one thread. Owns the handle.
class OpenFile {
public:
    OpenFile(const std::wstring& path, LinkAtPath links) : m_handle(OpenForReading(path, links)) {}
    ~OpenFile() {
        const int error = errno;
        if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
        errno = error;
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    HANDLE Get() const { return m_handle; }

private:
    const HANDLE m_handle;
};

RegularFileRead Failed(DWORD error) {
    errno = ErrnoOf(error);
    return RegularFileRead::Unreadable;
}

RegularFileRead OpenFailure(DWORD error) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
        return RegularFileRead::Missing;
    // A named pipe whose every instance is taken.
    if (error == ERROR_PIPE_BUSY) return RegularFileRead::NotRegular;
    return Failed(error);
}

// A file on a disk, and neither a folder nor, where links are refused, a link of any kind.
bool IsRegular(const BY_HANDLE_FILE_INFORMATION& information, LinkAtPath links) {
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
    return links == LinkAtPath::Follow ||
           (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Reads until the end of the file or one byte past limit, whichever comes first, so that a file
// that grew since it was measured is still caught.
RegularFileRead ReadAll(HANDLE file, std::size_t limit, std::string& text) {
    std::string bytes;
    std::size_t have = 0;
    while (true) {
        if (bytes.size() == have)
            bytes.resize(std::min(limit + 1, std::max<std::size_t>(have * 2, 4096)));
        const DWORD asked =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - have, kMaxReadBytes));
        DWORD count = 0;
        if (!ReadFile(file, bytes.data() + have, asked, &count, nullptr))
            return Failed(GetLastError());
        if (count == 0) break;
        have += count;
        if (have > limit) return RegularFileRead::TooLarge;
    }
    bytes.resize(have);
    text = std::move(bytes);
    return RegularFileRead::Read;
}

}  // namespace

RegularFileRead ReadRegularFile(const std::string& path, std::size_t limit, std::string& text,
                                LinkAtPath links) {
    text.clear();
    const auto wide = WideText(path);
    if (!wide) return RegularFileRead::Missing;
    const OpenFile file(*wide, links);
    if (file.Get() == INVALID_HANDLE_VALUE) return OpenFailure(GetLastError());
    // A pipe, the console or a device such as NUL or COM1.
    if (GetFileType(file.Get()) != FILE_TYPE_DISK) return RegularFileRead::NotRegular;
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file.Get(), &information)) return Failed(GetLastError());
    if (!IsRegular(information, links)) return RegularFileRead::NotRegular;
    const std::uint64_t size =
        (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    if (size > limit) return RegularFileRead::TooLarge;
    return ReadAll(file.Get(), limit, text);
}

}  // namespace platform
