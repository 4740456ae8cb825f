#pragma once

#include <string>

#include "platform/machine_paths.h"

namespace platform {

// Where a machine-wide path of the setup really lies: QUARN_PLATFORM_ROOT, when set, is put in
// front of it, so tests and demonstrations keep the machine's own state untouched.
std::string MachinePath(const std::string& absolutePath);

// The setup's places on Linux: /var/log/quarn-setup, /etc/quarn-setup/setup.conf,
// /etc/quarn-setup/publishers.pem and /var/lib/quarn-setup, each through MachinePath.
class LinuxMachinePaths : public MachinePaths {
public:
    std::string LogFolder() const override;
    std::string ConfigurationFile() const override;
    std::string TrustedPublishersFile() const override;
    std::string InstallerStateFolder() const override;
};

}  // namespace platform
