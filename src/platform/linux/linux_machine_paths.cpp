/*
 * Gives the setup's fixed Linux locations, reading the environment again on every call.
 */
#include "platform/linux/linux_machine_paths.h"

#include <cstdlib>

namespace platform {

std::string MachinePath(const std::string& absolutePath) {
    const char* root = std::getenv("QUARN_PLATFORM_ROOT");
    return root != nullptr ? std::string(root) + absolutePath : absolutePath;
}

std::string LinuxMachinePaths::LogFolder() const {
    return MachinePath("/var/log/quarn-setup");
}

std::string LinuxMachinePaths::ConfigurationFile() const {
    return MachinePath("/etc/quarn-setup/setup.conf");
}

std::string LinuxMachinePaths::TrustedPublishersFile() const {
    return MachinePath("/etc/quarn-setup/publishers.pem");
}

std::string LinuxMachinePaths::InstallerStateFolder() const {
    return MachinePath("/var/lib/quarn-setup");
}

}  // namespace platform
