#include <windows.h>

#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <boost/filesystem/path.hpp>

#include "platform/windows/windows_kernel.h"
#include "test_program.h"

namespace {

// The test program's own name, as the system started it, apart from the module's file name.
std::string OwnName() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::wstring name = argc > 0 ? argv[0] : L"";
    LocalFree(argv);
    name = name.substr(name.find_last_of(L"\\/") + 1);
    return std::string(name.begin(), name.end());
}

TEST(WindowsKernel, ExecutablePathIsTheFullPathOfThisProgram) {
    const auto path = platform::WindowsKernel().ExecutablePath();
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->substr(1, 2), ":\\");
    std::string name = OwnName();
    if (name.find('.') == std::string::npos) name += ".exe";
    ASSERT_GT(path->size(), name.size());
    EXPECT_EQ(path->substr(path->size() - name.size() - 1), "\\" + name);
}

// Each '%' becomes a hexadecimal digit and every other character stays: the working folder's
// name has this shape, and no two names drawn alike.
TEST(WindowsKernel, UniquePathsFollowTheModelAndDiffer) {
    const platform::WindowsKernel kernel;
    std::set<std::string> drawn;
    for (int i = 0; i < 100; ++i) {
        const std::string name = kernel.UniquePath("%%%%-%%%%-%%%%-%%%%").string();
        EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{4}(-[0-9a-f]{4}){3}"))) << name;
        drawn.insert(name);
    }
    EXPECT_EQ(drawn.size(), 100u);
    EXPECT_EQ(kernel.UniquePath("C:\\Temp\\x-%.tmp").string().substr(0, 10), "C:\\Temp\\x-");
}

TEST(WindowsKernel, AnAdministratorIsOne) {
    // Wine runs every program as an administrator, as the setup on Windows runs elevated.
    EXPECT_TRUE(platform::WindowsKernel().IsAdministrator());
}

}  // namespace
