#pragma once

#include "platform/processes.h"

namespace platform {

// Processes through /proc and signals; the privilege is CAP_KILL in the calling thread's
// effective set.
class LinuxProcesses : public Processes {
public:
    std::optional<std::vector<pid_t>> FindByExecutableName(const std::string& name) const override;
    std::optional<std::vector<RunningProgram>> FindRunningFrom(
        const std::string& folder) const override;
    std::uint32_t ExecutablePath(pid_t process, std::string& path) const override;
    std::uint32_t SetTerminatePrivilege(bool enable) const override;
    std::uint32_t Terminate(pid_t process) const override;
    std::uint32_t EndPolitely(pid_t process, std::chrono::milliseconds grace,
                              bool& killed) const override;
    std::uint32_t StartDetached(const std::string& program) const override;
};

}  // namespace platform
