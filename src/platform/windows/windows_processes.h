#pragma once

#include "platform/processes.h"

namespace platform {

// Processes through Toolhelp snapshots and process handles; the privilege is SeDebugPrivilege in
// the process's token. Program names compare as the file system compares file names, without
// regard to case. Windows has no polite signal: EndPolitely posts WM_CLOSE to the process's
// top-level windows, and a process without any (a console program) gets only the grace to end on
// its own before it is terminated.
class WindowsProcesses : public Processes {
public:
    std::optional<std::vector<ProcessId>> FindByExecutableName(
        const std::string& name) const override;
    std::optional<std::vector<RunningProgram>> FindRunningFrom(
        const std::string& folder) const override;
    std::uint32_t ExecutablePath(ProcessId process, std::string& path) const override;
    std::uint32_t SetTerminatePrivilege(bool enable) const override;
    std::uint32_t Terminate(ProcessId process) const override;
    std::uint32_t EndPolitely(ProcessId process, std::chrono::milliseconds grace,
                              bool& killed) const override;
    std::uint32_t StartDetached(const std::string& program) const override;
};

}  // namespace platform
