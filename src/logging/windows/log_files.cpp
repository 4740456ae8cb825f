#include "logging/log_files.h"

#include <windows.h>

#include <aclapi.h>
#include <io.h>
#include <sddl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "logging/windows/log_place_security.h"
#include "platform/windows/system_error.h"
#include "platform/windows/windows_text.h"

namespace logging {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Whoever serves a named pipe put at the path learns who opened it, but may not act as them.
constexpr DWORD kNoImpersonation = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
// A link in the file's own place is opened as itself, and so judged, never followed.
constexpr DWORD kWriteFlags =
    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | kNoImpersonation;
// What root alone may do on Linux: administrators and SYSTEM, nobody else, and nothing inherited
// from the folder above; a folder passes it on to what is made in it.
constexpr const wchar_t* kPrivateFolder = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
constexpr const wchar_t* kPrivateFile = L"D:P(A;;FA;;;BA)(A;;FA;;;SY)";

std::string SystemError(int error) {
    return std::strerror(error);
}

std::string WindowsError(DWORD error) {
    return SystemError(platform::ErrnoOf(error));
}

// Closes the handle it holds when it goes. Threads: one thread. Owns the handle until Release.
class Handle {
public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() {
        if (IsOpen()) CloseHandle(m_handle);
    }
    Handle(Handle&& other) noexcept : m_handle(other.Release()) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle& operator=(Handle&&) = delete;

    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return m_handle; }
    HANDLE Release() {
        const HANDLE handle = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return handle;
    }

private:
    HANDLE m_handle;
};

// Memory a Windows call gave, freed with LocalFree. Threads: one thread. Owns the memory.
class LocalMemory {
public:
    LocalMemory() = default;
    ~LocalMemory() { LocalFree(m_memory); }
    LocalMemory(const LocalMemory&) = delete;
    LocalMemory& operator=(const LocalMemory&) = delete;

    PSECURITY_DESCRIPTOR* Receive() { return &m_memory; }
    PSECURITY_DESCRIPTOR Get() const { return m_memory; }

private:
    PSECURITY_DESCRIPTOR m_memory = nullptr;
};

// Private access (kPrivateFolder or kPrivateFile) as security attributes for what is being made.
// Threads: one thread. Owns the descriptor.
class PrivateAccess {
public:
    explicit PrivateAccess(const wchar_t* access) {
        ConvertStringSecurityDescriptorToSecurityDescriptorW(access, SDDL_REVISION_1,
                                                             m_descriptor.Receive(), nullptr);
        m_attributes.lpSecurityDescriptor = m_descriptor.Get();
    }
    // None when the descriptor could not be made: that is refused, not left to inheritance.
    SECURITY_ATTRIBUTES* Attributes() {
        return m_descriptor.Get() != nullptr ? &m_attributes : nullptr;
    }

private:
    LocalMemory m_descriptor;
    SECURITY_ATTRIBUTES m_attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

// The security Windows keeps for an open file, folder or link: owner and access list. None when
// it cannot be read. Threads: one thread. Owns the descriptor.
class SecurityOf {
public:
    explicit SecurityOf(HANDLE handle) {
        GetSecurityInfo(handle, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        nullptr, nullptr, m_descriptor.Receive());
    }
    const void* Get() const { return m_descriptor.Get(); }

private:
    LocalMemory m_descriptor;
};

bool OwnedByTrusted(HANDLE handle) {
    const SecurityOf security(handle);
    return security.Get() != nullptr && OwnerIsTrusted(security.Get());
}

OpenedLogFile Refused(std::string problem) {
    return {-1, std::move(problem)};
}

std::optional<std::filesystem::path> WidePath(const std::string& path) {
    const auto wide = platform::WideText(path);
    if (!wide) return std::nullopt;
    return std::filesystem::path(*wide);
}

// What is at path, when a file cannot be opened there for writing: a folder or a link to one,
// which an open for writing meets as a denial.
std::string OpenFailure(const std::filesystem::path& path, DWORD error) {
    if (error == ERROR_PIPE_BUSY) return "it is not a regular file";
    if (error != ERROR_ACCESS_DENIED) return WindowsError(error);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return WindowsError(error);
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return "it is a symbolic link";
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return SystemError(EISDIR);
    return WindowsError(error);
}

// What the open gave, judged by the handle itself: a pipe, a device or a link is refused.
std::string RegularOnly(const Handle& file, BY_HANDLE_FILE_INFORMATION& information) {
    if (GetFileType(file.Get()) != FILE_TYPE_DISK) return "it is not a regular file";
    if (!GetFileInformationByHandle(file.Get(), &information)) return WindowsError(GetLastError());
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return "it is a symbolic link";
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return SystemError(EISDIR);
    return {};
}

// The handle as the descriptor the log's stream writes to, which then owns it.
OpenedLogFile Descriptor(Handle file) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.Get()), 0);
    if (fd < 0) return Refused(SystemError(errno));
    file.Release();
    return {fd, {}};
}

Handle OpenForWriting(const std::filesystem::path& path, DWORD access, SECURITY_ATTRIBUTES* made) {
    return Handle(
        CreateFileW(path.c_str(), access, kShareAll, made, OPEN_ALWAYS, kWriteFlags, nullptr));
}

// A folder on the way to the log copy, held open until the copy is: nobody can rename or replace
// it meanwhile. A link there is followed only when the trusted made it: one that another user
// owns could lead the setup's writes anywhere.
std::string HoldFolderStep(const std::filesystem::path& folder, std::vector<Handle>& held) {
    Handle step(CreateFileW(folder.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!step.IsOpen()) return WindowsError(GetLastError());
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(step.Get(), &information)) return WindowsError(GetLastError());
    const DWORD attributes = information.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && !OwnedByTrusted(step.Get()))
        return "its folder " + platform::NarrowText(folder.filename().native()).value_or("") +
               " is a symbolic link of another user";
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0)
        return SystemError(ENOTDIR);
    held.push_back(std::move(step));
    return {};
}

std::string HoldFolders(const std::filesystem::path& file, std::vector<Handle>& held) {
    // A pipe or a device (\\.\pipe\name) stands in no folder: what opens there is judged itself.
    if (file.native().starts_with(L"\\\\.\\")) return {};
    std::filesystem::path folder = file.root_path();
    for (const auto& part : file.relative_path().parent_path()) {
        folder /= part;
        if (part.empty() || part == L"." || part == L"..") continue;
        if (std::string problem = HoldFolderStep(folder, held); !problem.empty()) return problem;
    }
    return {};
}

}  // namespace

OpenedLogFile CreateRunLog(const std::string& folder, const std::string& name, unsigned mode) {
    const auto path = WidePath(folder + "\\" + name);
    if (!path) return Refused(SystemError(EILSEQ));
    PrivateAccess privateAccess(kPrivateFile);
    // A mode that gives others nothing is the private access; any other, what the folder gives.
    SECURITY_ATTRIBUTES* made = (mode & 077) == 0 ? privateAccess.Attributes() : nullptr;
    if ((mode & 077) == 0 && made == nullptr) return Refused(WindowsError(GetLastError()));
    Handle log = OpenForWriting(*path, GENERIC_WRITE | FILE_READ_ATTRIBUTES, made);
    if (!log.IsOpen()) return Refused(OpenFailure(*path, GetLastError()));
    BY_HANDLE_FILE_INFORMATION information{};
    if (std::string problem = RegularOnly(log, information); !problem.empty())
        return Refused(problem);
    // Emptied only once it is known to be a file of its own: a device there is left as it is.
    FILE_END_OF_FILE_INFO empty{};
    if (!SetFileInformationByHandle(log.Get(), FileEndOfFileInfo, &empty, sizeof empty))
        return Refused(WindowsError(GetLastError()));
    return Descriptor(std::move(log));
}

std::string MachineLogFolder(const std::string& folder, std::string& problem) {
    if (folder.empty()) {
        problem = "the machine names no log folder";
        return {};
    }
    const auto path = WidePath(folder);
    if (!path) {
        problem = SystemError(EILSEQ);
        return {};
    }
    std::error_code ignored;
    std::filesystem::create_directories(path->parent_path(), ignored);
    PrivateAccess privateAccess(kPrivateFolder);
    if (privateAccess.Attributes() == nullptr ||
        (!CreateDirectoryW(path->c_str(), privateAccess.Attributes()) &&
         GetLastError() != ERROR_ALREADY_EXISTS)) {
        problem = WindowsError(GetLastError());
        return {};
    }
    const Handle opened(CreateFileW(
        path->c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!opened.IsOpen() || !GetFileInformationByHandle(opened.Get(), &information)) {
        problem = WindowsError(GetLastError());
        return {};
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        problem = "it is not a folder";
        return {};
    }
    const SecurityOf security(opened.Get());
    if (security.Get() == nullptr || !OwnerIsTrusted(security.Get()) ||
        OthersMayWrite(security.Get())) {
        problem = "it belongs to another user or others may write to it";
        return {};
    }
    return folder;
}

OpenedLogFile OpenLogCopy(const std::string& path) {
    const auto file = WidePath(path);
    if (path.empty() || !file || !file->has_filename()) return Refused("it names no file");
    std::vector<Handle> folders;
    if (std::string problem = HoldFolders(*file, folders); !problem.empty())
        return Refused(problem);
    PrivateAccess privateAccess(kPrivateFile);
    if (privateAccess.Attributes() == nullptr) return Refused(WindowsError(GetLastError()));
    // Appending alone: every write lands at the end, wherever another process has taken it.
    Handle copy =
        OpenForWriting(*file, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
                       privateAccess.Attributes());
    if (!copy.IsOpen()) return Refused(OpenFailure(*file, GetLastError()));
    BY_HANDLE_FILE_INFORMATION information{};
    if (std::string problem = RegularOnly(copy, information); !problem.empty())
        return Refused(problem);
    if (!OwnedByTrusted(copy.Get())) return Refused("it belongs to another user");
    if (information.nNumberOfLinks != 1) return Refused("it has further hard links");
    return Descriptor(std::move(copy));
}

}  // namespace logging
