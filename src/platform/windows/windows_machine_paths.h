#pragma once

#include <optional>
#include <string>

#include "platform/machine_paths.h"

namespace platform {

// QUARN_PLATFORM_ROOT as UTF-8, when it is set: the sandbox that tests and demonstrations keep the
// machine's own state out of.
std::optional<std::string> PlatformRoot();

// Where a machine-wide path of the setup really lies: with QUARN_PLATFORM_ROOT set, the path
// without its drive is put below the root ("C:\ProgramData\x" becomes root + "\ProgramData\x"),
// as the Linux platform puts the root in front of its absolute paths.
std::string MachinePath(const std::string& absolutePath);

// The setup's places on Windows, all in "Quarn Setup" under the machine's program data folder
// (FOLDERID_ProgramData): "Logs", "setup.conf", "publishers.pem" and "State", each through
// MachinePath.
class WindowsMachinePaths : public MachinePaths {
public:
    std::string LogFolder() const override;
    std::string ConfigurationFile() const override;
    std::string TrustedPublishersFile() const override;
    std::string InstallerStateFolder() const override;
};

}  // namespace platform
