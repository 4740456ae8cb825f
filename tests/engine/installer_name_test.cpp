/*
 * A table test of InstallerNameFromPath: the folders go, then the last dotted part of the file
 * name, so "/opt/a.b.exe" gives "a.b".
 */
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "engine/installer_name.h"

namespace {

struct NameCase {
    const char* path;
    const char* name;

    // Prints the path, so gtest names a failing row by its input.
    friend std::ostream& operator<<(std::ostream& out, const NameCase& row) { return out << row.path; }
};

class InstallerName : public ::testing::TestWithParam<NameCase> {};

TEST_P(InstallerName, IsTheFileNameWithoutItsLastExtension) {
    EXPECT_EQ(InstallerNameFromPath(GetParam().path), GetParam().name);
}

// Rows with no dot, such as "/opt/setup", come back whole, and a bare "setup.exe" needs no folder.
INSTANTIATE_TEST_SUITE_P(
    Paths, InstallerName,
    ::testing::Values(NameCase{"/opt/guest,portal.example,abc.exe", "guest,portal.example,abc"},
                      NameCase{"/opt/host,portal.example,0123456789.exe",
                               "host,portal.example,0123456789"},
                      NameCase{"/opt/a.b.exe", "a.b"},
                      NameCase{"/opt/setup", "setup"},
                      // Without the ".exe" ending the last dotted part of the address goes.
                      NameCase{"/opt/host,portal.example,0123456789", "host,portal"},
                      // Dots in the folders never count.
                      NameCase{"/opt/v1.2/setup", "setup"},
                      NameCase{"setup.exe", "setup"}));

}  // namespace
