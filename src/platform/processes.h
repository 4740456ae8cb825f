#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace platform {

// A process and the absolute path of the program it runs, as the system names that file now: a
// program renamed since it started goes by its new name, one deleted by the name it had last.
struct RunningProgram {
    pid_t process = 0;
    std::string program;
};

// The machine's processes.
// Threads: stateless; callable from any thread.
class Processes {
public:
    virtual ~Processes() = default;

    // Every running process whose executable's file name is exactly name, in the order the system
    // lists them; nullopt when the list cannot be taken.
    virtual std::optional<std::vector<pid_t>> FindByExecutableName(
        const std::string& name) const = 0;

    // Every running process whose program lies inside folder (at any depth, once the links on the
    // way to folder are resolved), whatever the program's file was renamed to or whether it was
    // deleted since; never this process or one of its ancestors, which a setup must not end, and
    // never a process whose program cannot be located. Nothing for a folder that is not absolute
    // or is the root. nullopt when the list cannot be taken.
    virtual std::optional<std::vector<RunningProgram>> FindRunningFrom(
        const std::string& folder) const = 0;

    // The absolute path of the program the process runs, into path: 0; 5 when this process may
    // not look (another user's process); 1168 when it no longer runs a program (it has ended, even
    // if its parent has yet to collect it); another system error code otherwise.
    virtual std::uint32_t ExecutablePath(pid_t process, std::string& path) const = 0;

    // Switches the right to end other users' processes on or off for this process: 0, or a system
    // error code (1300 when the process does not hold that right at all).
    virtual std::uint32_t SetTerminatePrivilege(bool enable) const = 0;

    // Ends the process and returns once it has ended (one left for its parent to collect has): 0;
    // 5 when this process may not; 1168 when it no longer exists; 258 when it has not ended within
    // ten seconds; another system error code otherwise.
    virtual std::uint32_t Terminate(pid_t process) const = 0;

    // Asks the process to end (SIGTERM) and waits up to grace for it; one still running then is
    // killed as Terminate does. 0 once it has ended, with killed telling whether it took the kill;
    // otherwise Terminate's codes.
    virtual std::uint32_t EndPolitely(pid_t process, std::chrono::milliseconds grace,
                                      bool& killed) const = 0;

    // Starts program, without arguments, in a session of its own: not waited for, never left as a
    // zombie, and running on after this process ends. 0, or the system error number of the start.
    virtual std::uint32_t StartDetached(const std::string& program) const = 0;
};

}  // namespace platform
