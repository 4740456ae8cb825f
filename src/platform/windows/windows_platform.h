#pragma once

#include "platform/platform.h"

namespace platform {

// The services of the Windows machine this runs on. The program builds them once, where it
// starts, and hands them down.
Platform WindowsPlatform();

}  // namespace platform
