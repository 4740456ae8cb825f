#include <windows.h>

#include <gtest/gtest.h>

#include "test_program.h"

// The tests of the Windows services, and the children they start from this same program. Under
// Wine without a display, the children's windows need the prefix's null graphics driver
// (HKCU\Software\Wine\Drivers, Graphics = "null"), set before the prefix's wineserver starts.
int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    int exitCode = 0;
    if (RunAsChild(argc, argv, exitCode)) return exitCode;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
