#include "platform/linux/linux_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace platform {
namespace {

constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kTimedOut = 258;
constexpr std::uint32_t kNotAllAssigned = 1300;
constexpr std::uint32_t kNotFound = 1168;
// A killed process is gone within moments; one that takes longer hangs in the kernel (a device or
// a network file system that does not answer), and waiting longer would not end it either.
constexpr auto kEndLimit = std::chrono::seconds(10);

bool IsProcessFolder(const char* name) {
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
    }
    return *name != '\0';
}

// The program's path from the process's executable link: 0 or the errno of the read. A program
// replaced or removed since it started is still named by the path it had.
int ReadExecutableLink(const std::string& process, std::string& path) {
    char target[PATH_MAX];
    const ssize_t length =
        readlink(("/proc/" + process + "/exe").c_str(), target, sizeof target - 1);
    if (length < 0) return errno;
    path.assign(target, static_cast<std::size_t>(length));
    const std::string deleted = " (deleted)";
    if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    return 0;
}

// The file name of the program a process runs, from its executable link; a process whose link
// cannot be read (another user's, or one that is ending) is known by its command name.
std::string ExecutableName(const std::string& process) {
    std::string path;
    if (ReadExecutableLink(process, path) != 0 || path.empty()) {
        std::ifstream comm("/proc/" + process + "/comm");
        std::getline(comm, path);
    }
    return path.substr(path.find_last_of('/') + 1);
}

// Whether the process has ended, waiting to be collected or gone: its state in /proc is zombie
// or dead. A zombie keeps its command name but has no program, and its link is refused to other
// users like that of a living process, so only its state tells.
bool HasEnded(const std::string& process) {
    std::ifstream stat("/proc/" + process + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The command name in parentheses may hold anything, a parenthesis too; the state follows the
    // last one.
    const std::size_t name = line.rfind(')');
    if (name == std::string::npos || name + 2 >= line.size()) return true;
    const char state = line[name + 2];
    return state == 'Z' || state == 'X';
}

std::uint32_t SystemError(int error) {
    return error == EPERM || error == EACCES ? kAccessDenied : static_cast<std::uint32_t>(error);
}

std::uint32_t SignalError(int error) {
    return error == ESRCH ? kNotFound : SystemError(error);
}

// Whether the process the descriptor holds has ended within the limit: it turns readable once the
// process has run its exit, whether or not its parent has collected it.
bool AwaitEnd(int process, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ended{process, POLLIN, 0};
        const int ready = poll(&ended, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready > 0) return true;
        if (ready == 0 || errno != EINTR) return false;
    }
}

// The parent's number from the process's stat line; 0 when it cannot be read.
pid_t ParentOf(pid_t process) {
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return 0;
    const std::size_t name = line.rfind(')');
    if (name == std::string::npos) return 0;
    std::istringstream fields(line.substr(name + 1));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    return parent;
}

// The processes a setup must never end: itself, and whatever started it, up to the first process.
std::set<pid_t> ThisProcessAndAncestors() {
    std::set<pid_t> spared;
    for (pid_t process = getpid(); process > 0 && spared.insert(process).second;) {
        process = ParentOf(process);
    }
    return spared;
}

// The folder as the system names the programs in it: absolute, its links resolved, without a
// trailing slash; empty for one that is not absolute or is the root, inside which everything runs.
std::string ResolvedFolder(const std::string& folder) {
    if (!folder.starts_with('/')) return {};
    std::error_code error;
    std::string resolved = std::filesystem::weakly_canonical(folder, error).string();
    if (error) return {};
    while (resolved.ends_with('/')) resolved.pop_back();
    return resolved;
}

}  // namespace

std::optional<std::vector<RunningProgram>> LinuxProcesses::FindRunningFrom(
    const std::string& folder) const {
    const std::string resolved = ResolvedFolder(folder);
    if (resolved.empty()) return std::vector<RunningProgram>{};
    const std::set<pid_t> spared = ThisProcessAndAncestors();
    DIR* listing = opendir("/proc");
    if (listing == nullptr) return std::nullopt;
    std::vector<RunningProgram> found;
    while (const dirent* entry = readdir(listing)) {
        if (!IsProcessFolder(entry->d_name)) continue;
        const pid_t process = static_cast<pid_t>(std::atoi(entry->d_name));
        std::string program;
        if (spared.count(process) != 0 || HasEnded(entry->d_name) ||
            ReadExecutableLink(entry->d_name, program) != 0) {
            continue;
        }
        if (program.size() > resolved.size() + 1 && program.starts_with(resolved + '/')) {
            found.push_back({process, std::move(program)});
        }
    }
    closedir(listing);
    return found;
}

std::optional<std::vector<pid_t>> LinuxProcesses::FindByExecutableName(
    const std::string& name) const {
    DIR* folder = opendir("/proc");
    if (folder == nullptr) return std::nullopt;
    std::vector<pid_t> found;
    while (const dirent* entry = readdir(folder)) {
        if (!IsProcessFolder(entry->d_name)) continue;
        if (ExecutableName(entry->d_name) == name) found.push_back(std::atoi(entry->d_name));
    }
    closedir(folder);
    return found;
}

std::uint32_t LinuxProcesses::ExecutablePath(pid_t process, std::string& path) const {
    const std::string id = std::to_string(process);
    if (HasEnded(id)) return kNotFound;
    const int error = ReadExecutableLink(id, path);
    if (error == ENOENT) return kNotFound;
    return error == 0 ? 0 : SystemError(error);
}

std::uint32_t LinuxProcesses::SetTerminatePrivilege(bool enable) const {
    // Capabilities belong to the calling thread; the raw calls change only this one.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return SystemError(errno);
    constexpr std::uint32_t kill = 1u << CAP_KILL;
    if (enable && (data[0].permitted & kill) == 0) return kNotAllAssigned;
    data[0].effective = enable ? data[0].effective | kill : data[0].effective & ~kill;
    if (syscall(SYS_capset, &header, data) != 0) return SystemError(errno);
    return 0;
}

std::uint32_t LinuxProcesses::StartDetached(const std::string& program) const {
    // Two forks: the middle process ends at once and is reaped here, so the program becomes the
    // init process's child and is never left as a zombie of ours. A failure after the fork comes
    // back through a pipe that a successful exec closes by itself.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return static_cast<std::uint32_t>(errno);
    char* const arguments[] = {const_cast<char*>(program.c_str()), nullptr};
    const pid_t middle = fork();
    if (middle == 0) {
        close(report[0]);
        setsid();
        const pid_t started = fork();
        if (started > 0) _exit(0);
        if (started == 0) {
            const int nothing = open("/dev/null", O_RDWR | O_CLOEXEC);
            if (nothing >= 0) {
                dup2(nothing, STDIN_FILENO);
                dup2(nothing, STDOUT_FILENO);
                dup2(nothing, STDERR_FILENO);
            }
            execv(program.c_str(), arguments);
        }
        const int error = errno;
        static_cast<void>(write(report[1], &error, sizeof error));
        _exit(127);
    }
    const int forkError = middle < 0 ? errno : 0;
    close(report[1]);
    if (middle > 0) waitpid(middle, nullptr, 0);
    int error = forkError;
    if (middle > 0 && read(report[0], &error, sizeof error) != static_cast<ssize_t>(sizeof error))
        error = 0;
    close(report[0]);
    return static_cast<std::uint32_t>(error);
}

// The kill is sent through a descriptor of the process and awaited on it: a signal only asks for
// the end, and until the process has run its exit its program may still be writing into the folder
// a removal is about to take away. Through the descriptor, the signal and the wait concern one and
// the same process, even should its number be taken over meanwhile.
std::uint32_t LinuxProcesses::Terminate(pid_t process) const {
    // Raw calls: this C library's header declares them without C linkage.
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, process, 0));
    if (handle < 0) return SignalError(errno);
    std::uint32_t result = 0;
    if (syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0) != 0) {
        result = SignalError(errno);
    } else if (!AwaitEnd(handle, kEndLimit)) {
        result = kTimedOut;
    }
    close(handle);
    return result;
}

// The program gets its chance to end in order (a host closes its connections) before it is killed.
std::uint32_t LinuxProcesses::EndPolitely(pid_t process, std::chrono::milliseconds grace,
                                          bool& killed) const {
    killed = false;
    const int handle = static_cast<int>(syscall(SYS_pidfd_open, process, 0));
    if (handle < 0) return SignalError(errno);
    std::uint32_t result = 0;
    if (syscall(SYS_pidfd_send_signal, handle, SIGTERM, nullptr, 0) != 0) {
        result = SignalError(errno);
    } else if (!AwaitEnd(handle, grace)) {
        if (syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0) == 0) {
            killed = true;
            if (!AwaitEnd(handle, kEndLimit)) result = kTimedOut;
        } else if (errno != ESRCH) {
            // ESRCH: it ended between the wait and the kill.
            result = SignalError(errno);
        }
    }
    close(handle);
    return result;
}

}  // namespace platform
