#pragma once

#include "platform/processes.h"

namespace platform {

// Processes through /proc and signals; the privilege is CAP_KILL in the calling thread's
// effective set.
class LinuxProcesses : public Processes {
public:
    std::optional<std::vector<pid_t>> FindByExecutableName(const std::string& name) const override;
    std::uint32_t ExecutablePath(pid_t process, std::string& path) const override;
    std::uint32_t SetTerminatePrivilege(bool enable) const override;
    std::uint32_t Terminate(pid_t process) const override;
    std::uint32_t StartDetached(const std::string& program) const override;
};

}  // namespace platform
