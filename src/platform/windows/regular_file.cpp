// ReadRegularFile (platform/regular_file.h) on Windows.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/regular_file.h"
#include "platform/windows/windows_text.h"

#include <windows.h>

namespace platform {
namespace {

// Closes the handle it holds when it goes, keeping the last error for the caller's message.
// Threads: one thread. Owns the handle.
class OpenFile {
public:
    OpenFile(const std::wstring& path, LinkAtPath links)
        // A folder opens only with backup semantics; it is opened so, to be judged a folder. A
        // link at the path itself is opened as the link when it may not be followed. Another
        // program that has the file open for writing (an editor) does not keep it from being read.
        : m_file(CreateFileW(path.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS |
                                 (links == LinkAtPath::Refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
                             nullptr)) {}
    ~OpenFile() {
        const DWORD error = GetLastError();
        if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
        SetLastError(error);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    HANDLE Get() const { return m_file; }

private:
    const HANDLE m_file;
};

// The reader's contract speaks of errno; the system's own code stays the last error.
RegularFileRead Unreadable() {
    const DWORD error = GetLastError();
    errno = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? EACCES : EIO;
    SetLastError(error);
    return RegularFileRead::Unreadable;
}

RegularFileRead OpenFailure() {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        errno = ENOENT;
        return RegularFileRead::Missing;
    }
    return Unreadable();
}

// Reads until the end of the file or one byte past limit, whichever comes first, so that a file
// that grew since it was measured is still caught.
RegularFileRead ReadAll(HANDLE file, std::size_t limit, std::string& text) {
    std::string bytes;
    std::size_t have = 0;
    while (true) {
        if (bytes.size() == have)
            bytes.resize(std::min(limit + 1, std::max<std::size_t>(have * 2, 4096)));
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - have, 1u << 20));
        DWORD count = 0;
        if (!ReadFile(file, bytes.data() + have, want, &count, nullptr)) return Unreadable();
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
    const std::optional<std::wstring> wide = WideText(path);
    if (!wide || wide->empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return Unreadable();
    }
    const OpenFile file(*wide, links);
    if (file.Get() == INVALID_HANDLE_VALUE) return OpenFailure();
    // Judged by what was opened: a pipe or a device is no disk file, a folder or a link no file.
    if (GetFileType(file.Get()) != FILE_TYPE_DISK) return RegularFileRead::NotRegular;
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file.Get(), &information)) return Unreadable();
    if (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        return RegularFileRead::NotRegular;
    const std::uint64_t size =
        (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    if (size > limit) return RegularFileRead::TooLarge;
    return ReadAll(file.Get(), limit, text);
}

}  // namespace platform
