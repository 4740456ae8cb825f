/*
 * Hands out the Linux platform, built on one newly made LinuxKernel shared by the Platform.
 */
#include "platform/linux_kernel.h"
#include "platform/platform.h"

namespace platform {

Platform LinuxPlatform() {
    return Platform{std::make_shared<LinuxKernel>()};
}

}  // namespace platform
