#pragma once

#include <string>

namespace platform {

// Where a machine-wide path of the setup really lies: QUARN_PLATFORM_ROOT, when set, is put in
// front of it, so tests and demonstrations keep the machine's own state untouched.
std::string MachinePath(const std::string& absolutePath);

// The folder of the machine's installer, /var/lib/quarn-setup: its product records and its lock.
std::string InstallerStateFolder();

}  // namespace platform
