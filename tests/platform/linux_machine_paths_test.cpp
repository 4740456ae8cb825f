#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/linux_machine_paths.h"

namespace {

struct PathCase {
    const char* name;
    std::function<std::string(const platform::MachinePaths&)> path;
    const char* onTheMachine;

    friend std::ostream& operator<<(std::ostream& out, const PathCase& row) {
        return out << row.name;
    }
};

class LinuxMachinePaths : public ::testing::TestWithParam<PathCase> {
protected:
    ~LinuxMachinePaths() override { unsetenv("QUARN_PLATFORM_ROOT"); }

    const platform::LinuxMachinePaths paths;
};

// Stored files, the package records and administrators' habits rely on these very places.
TEST_P(LinuxMachinePaths, AreTheMachinesOwnWithoutAPlatformRoot) {
    unsetenv("QUARN_PLATFORM_ROOT");
    EXPECT_EQ(GetParam().path(paths), GetParam().onTheMachine);
}

// The root is read when the path is asked for, not when the paths were made: a test's sandbox may
// come after the platform.
TEST_P(LinuxMachinePaths, LieBelowThePlatformRootWhenOneIsSet) {
    setenv("QUARN_PLATFORM_ROOT", "/tmp/quarn root", 1);
    EXPECT_EQ(GetParam().path(paths), std::string("/tmp/quarn root") + GetParam().onTheMachine);
}

INSTANTIATE_TEST_SUITE_P(
    Places, LinuxMachinePaths,
    ::testing::Values(
        PathCase{"LogFolder", &platform::MachinePaths::LogFolder, "/var/log/quarn-setup"},
        PathCase{"ConfigurationFile", &platform::MachinePaths::ConfigurationFile,
                 "/etc/quarn-setup/setup.conf"},
        PathCase{"TrustedPublishersFile", &platform::MachinePaths::TrustedPublishersFile,
                 "/etc/quarn-setup/publishers.pem"},
        PathCase{"InstallerStateFolder", &platform::MachinePaths::InstallerStateFolder,
                 "/var/lib/quarn-setup"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
