#pragma once

#include <memory>

#include "platform/kernel.h"

namespace platform {

// The operating-system services the engine is handed; a test replaces one where the system cannot be
// made to produce the situation it needs.
struct Platform {
    std::shared_ptr<const Kernel> kernel;
};

// The services of the machine this runs on.
Platform LinuxPlatform();

}  // namespace platform
