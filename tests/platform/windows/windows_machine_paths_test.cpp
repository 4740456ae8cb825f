#include <windows.h>

#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "platform/windows/windows_machine_paths.h"

namespace {

struct PathCase {
    const char* name;
    std::function<std::string(const platform::MachinePaths&)> path;
    const char* inProgramData;  // below the machine's program data folder

    friend std::ostream& operator<<(std::ostream& out, const PathCase& row) {
        return out << row.name;
    }
};

// The program data folder as the environment of a fresh machine names it, read apart from the
// shell's known folders that the paths come from.
std::string ProgramData() {
    char folder[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableA("ProgramData", folder, MAX_PATH);
    return std::string(folder, length < MAX_PATH ? length : 0);
}

class WindowsMachinePaths : public ::testing::TestWithParam<PathCase> {
protected:
    ~WindowsMachinePaths() override { SetEnvironmentVariableW(L"QUARN_PLATFORM_ROOT", nullptr); }

    const platform::WindowsMachinePaths paths;
};

// Stored files and administrators' habits rely on these very places.
TEST_P(WindowsMachinePaths, AreTheMachinesOwnWithoutAPlatformRoot) {
    SetEnvironmentVariableW(L"QUARN_PLATFORM_ROOT", nullptr);
    ASSERT_FALSE(ProgramData().empty());
    EXPECT_EQ(GetParam().path(paths), ProgramData() + "\\Quarn Setup\\" + GetParam().inProgramData);
}

// The root is read when the path is asked for, not when the paths were made: a test's sandbox may
// come after the platform. The drive of the machine's path gives way to the root's.
TEST_P(WindowsMachinePaths, LieBelowThePlatformRootWhenOneIsSet) {
    ASSERT_EQ(ProgramData().substr(1, 1), ":");
    SetEnvironmentVariableW(L"QUARN_PLATFORM_ROOT", L"D:\\quarn root\\\u00e9t\u00e9");
    EXPECT_EQ(GetParam().path(paths), "D:\\quarn root\\\xc3\xa9t\xc3\xa9" +
                                          ProgramData().substr(2) + "\\Quarn Setup\\" +
                                          GetParam().inProgramData);
}

INSTANTIATE_TEST_SUITE_P(
    Places, WindowsMachinePaths,
    ::testing::Values(
        PathCase{"LogFolder", &platform::MachinePaths::LogFolder, "Logs"},
        PathCase{"ConfigurationFile", &platform::MachinePaths::ConfigurationFile, "setup.conf"},
        PathCase{"TrustedPublishersFile", &platform::MachinePaths::TrustedPublishersFile,
                 "publishers.pem"},
        PathCase{"InstallerStateFolder", &platform::MachinePaths::InstallerStateFolder, "State"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
