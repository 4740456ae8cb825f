/*
 * Places machine-wide absolute paths under an optional root from QUARN_PLATFORM_ROOT, read anew on
 * each call.
 */
#include "platform/machine_paths.h"

#include <cstdlib>

namespace platform {

std::string MachinePath(const std::string& absolutePath) {
    const char* root = std::getenv("QUARN_PLATFORM_ROOT");
    return root != nullptr ? std::string(root) + absolutePath : absolutePath;
}

std::string InstallerStateFolder() {
    return MachinePath("/var/lib/quarn-setup");
}

}  // namespace platform
