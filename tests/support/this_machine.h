#pragma once

#ifdef _WIN32
#include "platform/windows/windows_platform.h"
#else
#include "platform/linux/linux_platform.h"
#endif

// The services of the machine the tests run on, for tests that run on both systems.
inline platform::Platform ThisMachine() {
#ifdef _WIN32
    return platform::WindowsPlatform();
#else
    return platform::LinuxPlatform();
#endif
}
