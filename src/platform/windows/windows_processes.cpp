#include "platform/windows/windows_processes.h"

// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <algorithm>
#include <cwctype>
#include <map>
#include <set>

#include "platform/windows/windows_text.h"

namespace platform {
namespace {

constexpr std::uint32_t kTimedOut = WAIT_TIMEOUT;
constexpr std::uint32_t kNotAllAssigned = ERROR_NOT_ALL_ASSIGNED;
constexpr std::uint32_t kNotFound = ERROR_NOT_FOUND;
// A terminated process is gone within moments; one that takes longer hangs in a driver, and
// waiting longer would not end it either.
constexpr DWORD kEndLimit = 10000;

// A handle of the system's, closed when it goes out of scope.
// Threads: the calling thread only; owns the handle.
class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE handle) : m_handle(handle) {}
    ~OwnedHandle() {
        if (m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;

    HANDLE Get() const { return m_handle; }
    explicit operator bool() const {
        return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_handle;
};

struct ListedProcess {
    DWORD process = 0;
    DWORD parent = 0;
    std::wstring name;
};

std::optional<std::vector<ListedProcess>> ListProcesses() {
    const OwnedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return std::nullopt;
    std::vector<ListedProcess> listed;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
         more = Process32NextW(snapshot.Get(), &entry)) {
        listed.push_back({entry.th32ProcessID, entry.th32ParentProcessID, entry.szExeFile});
    }
    return listed;
}

// Case-insensitive as the file system compares names, not by the user's locale.
bool SameName(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// A number no process has is an invalid parameter to the system; the seam calls it gone.
std::uint32_t OpenError(DWORD error) {
    return error == ERROR_INVALID_PARAMETER ? kNotFound : error;
}

HANDLE OpenProcessFor(DWORD access, ProcessId process) {
    return OpenProcess(access, FALSE, static_cast<DWORD>(process));
}

// A process object outlives the process while anyone holds a handle to it: signalled means it
// has ended, whoever still holds it.
bool HasEnded(HANDLE process) {
    return WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
}

bool AwaitEnd(HANDLE process, DWORD limit) {
    return WaitForSingleObject(process, limit) == WAIT_OBJECT_0;
}

std::uint32_t ImagePath(HANDLE process, std::string& path) {
    std::wstring buffer(32768, L'\0');
    DWORD size = static_cast<DWORD>(buffer.size());
    if (!QueryFullProcessImageNameW(process, 0, buffer.data(), &size)) return GetLastError();
    buffer.resize(size);
    const auto narrow = NarrowText(buffer);
    if (!narrow) return ERROR_NO_UNICODE_TRANSLATION;
    path = *narrow;
    return 0;
}

// The processes a setup must never end: itself, and whatever started it, as far as the list
// names parents. A parent number may have been taken over by an unrelated process since; that
// one is spared too, which errs on the safe side.
std::set<DWORD> ThisProcessAndAncestors(const std::vector<ListedProcess>& listed) {
    std::map<DWORD, DWORD> parents;
    for (const auto& each : listed) parents[each.process] = each.parent;
    std::set<DWORD> spared;
    for (DWORD process = GetCurrentProcessId(); process != 0 && spared.insert(process).second;) {
        const auto found = parents.find(process);
        if (found == parents.end()) break;
        process = found->second;
    }
    return spared;
}

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// "C:\..." or a share's "\\server\share\...": a path that names the same place from any current
// directory.
bool IsAbsolute(const std::wstring& path) {
    const bool drive =
        path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' && IsSeparator(path[2]);
    return drive || (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]));
}

// A drive ("C:") or a share ("\\server\share") with nothing below it: every program there runs
// from inside it.
bool IsRoot(const std::wstring& folder) {
    if (folder.size() == 2 && folder[1] == L':') return true;
    if (!folder.starts_with(L"\\\\")) return false;
    return std::count(folder.begin() + 2, folder.end(), L'\\') < 2;
}

std::wstring FullPath(const std::wstring& path) {
    const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return {};
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return {};
    full.resize(length);
    return full;
}

// The folder's own name once every link on the way is followed, when the folder exists; the
// system writes it with "\\?\" in front, which program paths do not have.
std::wstring FinalPath(const std::wstring& folder) {
    const OwnedHandle opened(
        CreateFileW(folder.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!opened) return folder;
    std::wstring final(32768, L'\0');
    const DWORD length =
        GetFinalPathNameByHandleW(opened.Get(), final.data(), static_cast<DWORD>(final.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length >= final.size()) return folder;
    final.resize(length);
    if (final.starts_with(L"\\\\?\\UNC\\")) return L"\\" + final.substr(7);
    if (final.starts_with(L"\\\\?\\")) return final.substr(4);
    return final;
}

// The folder as the system names the programs in it, without a trailing separator; empty for
// one that is not absolute or is a root.
std::wstring ResolvedFolder(const std::string& folder) {
    const auto wide = WideText(folder);
    if (!wide || wide->find(L'\0') != std::wstring::npos || !IsAbsolute(*wide)) return {};
    const std::wstring full = FullPath(*wide);
    if (full.empty()) return {};
    std::wstring resolved = FinalPath(full);
    while (!resolved.empty() && IsSeparator(resolved.back())) resolved.pop_back();
    return IsRoot(resolved) ? std::wstring() : resolved;
}

// Whether the program lies below the folder: the folder's name, compared as file names are, and
// a separator right after it, so that "C:\Quarn Host2" is not inside "C:\Quarn Host".
bool LiesInside(const std::string& program, const std::wstring& folder) {
    const auto wide = WideText(program);
    return wide && wide->size() > folder.size() + 1 && (*wide)[folder.size()] == L'\\' &&
           SameName(std::wstring_view(*wide).substr(0, folder.size()), folder);
}

// Terminates the process the handle holds and waits for its end. A process that ended before
// the call refuses termination with access denied; it has ended all the same.
std::uint32_t TerminateAndAwait(HANDLE process) {
    if (HasEnded(process)) return 0;
    if (!TerminateProcess(process, 0)) {
        const DWORD error = GetLastError();
        return HasEnded(process) ? 0 : error;
    }
    return AwaitEnd(process, kEndLimit) ? 0 : kTimedOut;
}

BOOL CALLBACK PostCloseToWindowOf(HWND window, LPARAM process) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == static_cast<DWORD>(process)) PostMessageW(window, WM_CLOSE, 0, 0);
    return TRUE;
}

// What closing its windows asks of a program: the close a user's click on the window would ask.
void AskToClose(ProcessId process) {
    EnumWindows(PostCloseToWindowOf, static_cast<LPARAM>(static_cast<DWORD>(process)));
}

DWORD Milliseconds(std::chrono::milliseconds duration) {
    return static_cast<DWORD>(std::clamp<long long>(duration.count(), 0, INFINITE - 1));
}

}  // namespace

std::optional<std::vector<ProcessId>> WindowsProcesses::FindByExecutableName(
    const std::string& name) const {
    const auto listed = ListProcesses();
    if (!listed) return std::nullopt;
    const auto wide = WideText(name);
    std::vector<ProcessId> found;
    if (!wide) return found;
    // Windows file names compare without regard to case: "QGSTW32.EXE" runs the same program as
    // "qgstw32.exe", and a process keeps the capitals its starter used.
    for (const auto& each : *listed) {
        if (SameName(each.name, *wide)) found.push_back(static_cast<ProcessId>(each.process));
    }
    return found;
}

std::optional<std::vector<RunningProgram>> WindowsProcesses::FindRunningFrom(
    const std::string& folder) const {
    const std::wstring resolved = ResolvedFolder(folder);
    if (resolved.empty()) return std::vector<RunningProgram>{};
    const auto listed = ListProcesses();
    if (!listed) return std::nullopt;
    const std::set<DWORD> spared = ThisProcessAndAncestors(*listed);
    std::vector<RunningProgram> found;
    for (const auto& each : *listed) {
        if (spared.count(each.process) != 0) continue;
        const OwnedHandle process(
            OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, each.process));
        std::string program;
        if (!process || HasEnded(process.Get()) || ImagePath(process.Get(), program) != 0) continue;
        if (LiesInside(program, resolved))
            found.push_back({static_cast<ProcessId>(each.process), std::move(program)});
    }
    return found;
}

std::uint32_t WindowsProcesses::ExecutablePath(ProcessId process, std::string& path) const {
    const OwnedHandle opened(
        OpenProcessFor(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, process));
    if (!opened) return OpenError(GetLastError());
    if (HasEnded(opened.Get())) return kNotFound;
    return ImagePath(opened.Get(), path);
}

std::uint32_t WindowsProcesses::SetTerminatePrivilege(bool enable) const {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return GetLastError();
    const OwnedHandle owned(token);
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    if (!LookupPrivilegeValueW(nullptr, L"SeDebugPrivilege", &privileges.Privileges[0].Luid))
        return GetLastError();
    // The call succeeds for a privilege the token lacks; only the last error tells.
    SetLastError(0);
    if (!AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr))
        return GetLastError();
    const DWORD error = GetLastError();
    // A right not held at all is switched off already.
    if (error == kNotAllAssigned && !enable) return 0;
    return error;
}

std::uint32_t WindowsProcesses::Terminate(ProcessId process) const {
    const OwnedHandle opened(OpenProcessFor(PROCESS_TERMINATE | SYNCHRONIZE, process));
    if (!opened) return OpenError(GetLastError());
    return TerminateAndAwait(opened.Get());
}

// The program gets its chance to end in order (a host closes its connections) before it is
// terminated. The handle is taken first, so the wait and the termination concern the process
// asked about even should its number be taken over meanwhile.
std::uint32_t WindowsProcesses::EndPolitely(ProcessId process, std::chrono::milliseconds grace,
                                            bool& killed) const {
    killed = false;
    const OwnedHandle opened(OpenProcessFor(PROCESS_TERMINATE | SYNCHRONIZE, process));
    if (!opened) return OpenError(GetLastError());
    if (HasEnded(opened.Get())) return 0;
    AskToClose(process);
    if (AwaitEnd(opened.Get(), Milliseconds(grace))) return 0;
    if (!TerminateProcess(opened.Get(), 0)) {
        const DWORD error = GetLastError();
        // It ended between the wait and the termination.
        return HasEnded(opened.Get()) ? 0 : error;
    }
    killed = true;
    return AwaitEnd(opened.Get(), kEndLimit) ? 0 : kTimedOut;
}

// The program is named as the application too, so the system never searches for it elsewhere or
// splits a path with blanks; the quoted command line is what the program sees as its name.
std::uint32_t WindowsProcesses::StartDetached(const std::string& program) const {
    const auto wide = WideText(program);
    if (!wide || wide->empty() || wide->find(L'\0') != std::wstring::npos)
        return ERROR_INVALID_PARAMETER;
    std::wstring commandLine = L"\"" + *wide + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // No console of ours and a process group of its own: the setup's console closing or a Ctrl-C
    // in it does not reach the program.
    if (!CreateProcessW(wide->c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                        &started))
        return GetLastError();
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return 0;
}

}  // namespace platform
