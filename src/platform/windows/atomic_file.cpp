#include "platform/atomic_file.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "platform/windows/system_error.h"
#include "platform/windows/windows_text.h"

namespace platform {
namespace {

// Leaves room for the dot and the random suffix within a file name's 255 characters.
constexpr std::size_t kMaxKeptNameBytes = 200;
// A name taken already is someone's file, or a leftover: another name is tried, a few times.
constexpr int kNameAttempts = 8;
constexpr DWORD kMaxWriteBytes = 1u << 30;

int LastErrno() {
    return ErrnoOf(GetLastError());
}

std::size_t NameStart(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? 0 : separator + 1;
}

// The start of a long name, cut where a character starts so that it stays UTF-8.
std::string KeptName(const std::string& name) {
    if (name.size() <= kMaxKeptNameBytes) return name;
    std::size_t end = kMaxKeptNameBytes;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

// 64 random bits in hexadecimal, so that the next name cannot be guessed and put in its way.
std::optional<std::string> RandomSuffix() {
    std::uint64_t bits = 0;
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&bits), sizeof bits,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return std::nullopt;
    char text[17] = {};
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
    return std::string(text);
}

// Hidden, so that nobody listing the folder takes it for the file itself.
std::optional<std::wstring> TemporaryPath(const std::string& path) {
    const std::size_t start = NameStart(path);
    const auto suffix = RandomSuffix();
    if (!suffix) return std::nullopt;
    return WideText(path.substr(0, start) + "." + KeptName(path.substr(start)) + "." + *suffix);
}

// A hidden file beside the target that is removed unless it was renamed into place.
// Threads: the writing thread. Owns the handle, and the file until Commit.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& target) {
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            const auto path = TemporaryPath(target);
            if (!path) {
                m_error = EILSEQ;
                return;
            }
            m_handle = CreateFileW(path->c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_HIDDEN, nullptr);
            if (m_handle != INVALID_HANDLE_VALUE) {
                m_path = *path;
                m_error = 0;
                return;
            }
            m_error = LastErrno();
            if (m_error != EEXIST) return;
        }
    }
    ~TemporaryFile() {
        if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
        if (m_error == 0 && !m_committed) DeleteFileW(m_path.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int Error() const { return m_error; }
    HANDLE Handle() const { return m_handle; }

    // The file shows once it is in place; closing reports write errors some file systems hold
    // back until then.
    int Commit(const std::wstring& target) {
        FILE_BASIC_INFO shown{};
        shown.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (!SetFileInformationByHandle(m_handle, FileBasicInfo, &shown, sizeof shown))
            return LastErrno();
        const BOOL closed = CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
        if (!closed) return LastErrno();
        // A link at target is a name like any other: the rename replaces the link itself.
        if (!MoveFileExW(m_path.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return LastErrno();
        m_committed = true;
        return 0;
    }

private:
    std::wstring m_path;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    int m_error = EIO;
    bool m_committed = false;
};

int WriteAll(HANDLE file, std::string_view content) {
    for (std::size_t written = 0; written < content.size();) {
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(content.size() - written, kMaxWriteBytes));
        DWORD count = 0;
        if (!WriteFile(file, content.data() + written, chunk, &count, nullptr)) return LastErrno();
        if (count == 0) return EIO;
        written += count;
    }
    return 0;
}

}  // namespace

int WriteFileAtomically(const std::string& path, std::string_view content, FileMode) {
    const auto target = WideText(path);
    if (!target) return EILSEQ;
    TemporaryFile temporary(path);
    if (temporary.Error() != 0) return temporary.Error();
    if (const int error = WriteAll(temporary.Handle(), content)) return error;
    if (!FlushFileBuffers(temporary.Handle())) return LastErrno();
    return temporary.Commit(*target);
}

}  // namespace platform
