// The setup file name read from the executable's path: the name itself, the fields the run takes
// from it and the side the window's title promises.
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "portal/setup_file_name.h"

using namespace portal;

namespace {

const std::string kCode40 = "0123456789abcdefghijABCDEFGHIJ0123456789";
const std::string kCode30 = "0123456789abcdefghijABCDEFGH12";

using S = Side;

struct NameCase {
    std::string path;
    std::string name;
    std::optional<std::string> prefix = std::nullopt;
    Side side = S::Other;
    std::string address = "";
    std::string code = "";
    bool complete = false;
    Side titleSide = S::Other;

    friend std::ostream& operator<<(std::ostream& out, const NameCase& row) {
        return out << row.path;
    }
};

void ExpectFields(const SetupFileName& parsed, const NameCase& row) {
    EXPECT_EQ(parsed.name, row.name);
    EXPECT_EQ(parsed.prefix, row.prefix);
    EXPECT_EQ(parsed.side, row.side);
    EXPECT_EQ(parsed.address, row.address);
    EXPECT_EQ(parsed.configurationCode, row.code);
    EXPECT_EQ(parsed.Complete(), row.complete);
    EXPECT_EQ(parsed.TitleSide(), row.titleSide);
}

class SetupFileNameReading : public ::testing::TestWithParam<NameCase> {};

TEST_P(SetupFileNameReading, FromThePath) {
    ExpectFields(SetupFileName::FromPath(GetParam().path), GetParam());
}

// The portal client is handed the name alone, and must read it as the path's reading did.
TEST_P(SetupFileNameReading, FromTheNameAlone) {
    ExpectFields(SetupFileName::FromName(GetParam().name), GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, SetupFileNameReading,
    ::testing::Values(
        // The name: the file name without its last extension.
        NameCase{.path = "/opt/a.b.exe", .name = "a.b"},
        NameCase{.path = "/opt/setup", .name = "setup"},
        NameCase{.path = "setup.exe", .name = "setup"},
        // Dots in the folders never count.
        NameCase{.path = "/opt/v1.2/setup", .name = "setup"}, NameCase{.path = "", .name = ""},
        // Without the ".exe" ending the last dotted part of the address goes.
        NameCase{.path = "/opt/host,portal.example,0123456789",
                 .name = "host,portal",
                 .prefix = "host",
                 .side = S::Host,
                 .titleSide = S::Host},
        NameCase{.path = "/opt/guest,192.0.2.10",
                 .name = "guest,192.0.2",
                 .prefix = "guest",
                 .side = S::Guest,
                 .address = "192.0.2",
                 .complete = true,
                 .titleSide = S::Guest},

        // A guest: the address runs to the first space, commas and all.
        NameCase{.path = "/opt/guest,192.0.2.10.exe",
                 .name = "guest,192.0.2.10",
                 .prefix = "guest",
                 .side = S::Guest,
                 .address = "192.0.2.10",
                 .complete = true,
                 .titleSide = S::Guest},
        NameCase{.path = "/home/admin/Downloads/guest,192.0.2.10 (2).exe",
                 .name = "guest,192.0.2.10 (2)",
                 .prefix = "guest",
                 .side = S::Guest,
                 .address = "192.0.2.10",
                 .complete = true,
                 .titleSide = S::Guest},
        NameCase{.path = "/opt/guest,portal.example,abc.exe",
                 .name = "guest,portal.example,abc",
                 .prefix = "guest",
                 .side = S::Guest,
                 .address = "portal.example,abc",
                 .complete = true,
                 .titleSide = S::Guest},
        // A port stays part of the address.
        NameCase{.path = "/opt/guest,127.0.0.1:8443.exe",
                 .name = "guest,127.0.0.1:8443",
                 .prefix = "guest",
                 .side = S::Guest,
                 .address = "127.0.0.1:8443",
                 .complete = true,
                 .titleSide = S::Guest},
        NameCase{.path = "/opt/guest,.exe",
                 .name = "guest,",
                 .prefix = "guest",
                 .side = S::Guest,
                 .titleSide = S::Guest},

        // A host: the address up to the second comma, the code after it, 40 characters at most.
        NameCase{.path = "/opt/host,portal.example,0123456789.exe",
                 .name = "host,portal.example,0123456789",
                 .prefix = "host",
                 .side = S::Host,
                 .address = "portal.example",
                 .code = "0123456789",
                 .complete = true,
                 .titleSide = S::Host},
        NameCase{.path = "/opt/host,192.0.2.10," + kCode40 + " (2).exe",
                 .name = "host,192.0.2.10," + kCode40 + " (2)",
                 .prefix = "host",
                 .side = S::Host,
                 .address = "192.0.2.10",
                 .code = kCode40,
                 .complete = true,
                 .titleSide = S::Host},
        // Only 40 characters are cut off, so a short code keeps the download suffix.
        NameCase{.path = "/opt/host,192.0.2.10," + kCode30 + " (2).exe",
                 .name = "host,192.0.2.10," + kCode30 + " (2)",
                 .prefix = "host",
                 .side = S::Host,
                 .address = "192.0.2.10",
                 .code = kCode30 + " (2)",
                 .complete = true,
                 .titleSide = S::Host},
        // A host address is not cut at spaces.
        NameCase{.path = "/opt/host,my portal," + kCode40 + ".exe",
                 .name = "host,my portal," + kCode40,
                 .prefix = "host",
                 .side = S::Host,
                 .address = "my portal",
                 .code = kCode40,
                 .complete = true,
                 .titleSide = S::Host},
        // Everything after the second comma is code, further commas included.
        NameCase{.path = "/opt/host,portal,a,b.exe",
                 .name = "host,portal,a,b",
                 .prefix = "host",
                 .side = S::Host,
                 .address = "portal",
                 .code = "a,b",
                 .complete = true,
                 .titleSide = S::Host},
        // Without a second comma a host has neither address nor code.
        NameCase{.path = "/opt/host,192.0.2.10.exe",
                 .name = "host,192.0.2.10",
                 .prefix = "host",
                 .side = S::Host,
                 .titleSide = S::Host},
        NameCase{.path = "/opt/host,,abc.exe",
                 .name = "host,,abc",
                 .prefix = "host",
                 .side = S::Host,
                 .code = "abc",
                 .titleSide = S::Host},
        NameCase{.path = "/opt/host,192.0.2.10,.exe",
                 .name = "host,192.0.2.10,",
                 .prefix = "host",
                 .side = S::Host,
                 .address = "192.0.2.10",
                 .titleSide = S::Host},

        // The prefix counts exactly and case-sensitively; the title only looks at the beginning.
        NameCase{.path = "/opt/Host,192.0.2.10.exe", .name = "Host,192.0.2.10", .prefix = "Host"},
        NameCase{.path = "/opt/HOST,portal.example.com,09KEY.exe",
                 .name = "HOST,portal.example.com,09KEY",
                 .prefix = "HOST"},
        NameCase{.path = "/opt/guestbook.exe", .name = "guestbook", .titleSide = S::Guest},
        NameCase{.path = "/opt/hosts,portal,09KEY.exe",
                 .name = "hosts,portal,09KEY",
                 .prefix = "hosts",
                 .titleSide = S::Host},
        NameCase{.path = "/opt/setup-guest.exe", .name = "setup-guest"},
        // Only the beginning counts for the title: a "guest" further on does not.
        NameCase{.path = "/opt/host,guest.example.com.exe",
                 .name = "host,guest.example.com",
                 .prefix = "host",
                 .side = S::Host,
                 .titleSide = S::Host}));

#ifdef _WIN32
// Windows ends a folder's name with either slash.
INSTANTIATE_TEST_SUITE_P(
    WindowsPaths, SetupFileNameReading,
    ::testing::Values(
        NameCase{.path = "C:\\Users\\a.b\\Downloads\\host,portal.example,0123456789.exe",
                 .name = "host,portal.example,0123456789",
                 .prefix = "host",
                 .side = S::Host,
                 .address = "portal.example",
                 .code = "0123456789",
                 .complete = true,
                 .titleSide = S::Host},
        NameCase{.path = "C:/v1.2\\guest,192.0.2.10.exe",
                 .name = "guest,192.0.2.10",
                 .prefix = "guest",
                 .side = S::Guest,
                 .address = "192.0.2.10",
                 .complete = true,
                 .titleSide = S::Guest}));
#endif

}  // namespace
