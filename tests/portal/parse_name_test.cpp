#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "engine/installer_name.h"
#include "logging/init_logging.h"
#include "portal/configurator.h"
#include "portal/masked_code.h"
#include "support/sandbox.h"

namespace {

const std::string kCode40 = "0123456789abcdefghijABCDEFGHIJ0123456789";
const std::string kCode30 = "0123456789abcdefghijABCDEFGH12";

struct NameCase {
    std::string executable;
    InstallerKind kind;
    std::string address;
    std::string code;
    std::int32_t result;
    std::string logged;

    friend std::ostream& operator<<(std::ostream& out, const NameCase& row) {
        return out << row.executable;
    }
};

class ParseName : public ::testing::TestWithParam<NameCase> {
protected:
    Sandbox sandbox;
};

TEST_P(ParseName, SplitsTheInstallerName) {
    const auto& row = GetParam();
    init_logging(nullptr);
    Configurator configurator(nullptr, InstallerNameFromPath("/opt/" + row.executable), nullptr,
                              nullptr);
    InstallerKind kind = InstallerKind::Guest;

    EXPECT_EQ(configurator.ParseName(kind), row.result);

    EXPECT_EQ(kind, row.kind);
    EXPECT_EQ(configurator.GetAddress(), row.address);
    EXPECT_EQ(configurator.GetConfigurationCode(), row.code);
    EXPECT_EQ(sandbox.LogFile(), row.logged.empty() ? "" : row.logged + "\r\n");
}

constexpr auto Ok = Configurator::PortalOk;
constexpr auto Failed = Configurator::PortalFailed;
using K = InstallerKind;

INSTANTIATE_TEST_SUITE_P(
    Names, ParseName,
    ::testing::Values(
        NameCase{"guest,192.0.2.10.exe", K::Guest, "192.0.2.10", "", Ok, ""},
        NameCase{"guest,192.0.2.10 (2).exe", K::Guest, "192.0.2.10", "", Ok, ""},
        NameCase{"guest,192.0.2.10,x.exe", K::Guest, "192.0.2.10,x", "", Ok, ""},
        NameCase{"host,192.0.2.10," + kCode40 + ".exe", K::Host, "192.0.2.10", kCode40, Ok, ""},
        NameCase{"host,192.0.2.10," + kCode40 + " (2).exe", K::Host, "192.0.2.10", kCode40, Ok, ""},
        // Only 40 characters are cut off, so a short code keeps the download suffix.
        NameCase{"host,192.0.2.10," + kCode30 + " (2).exe", K::Host, "192.0.2.10", kCode30 + " (2)", Ok,
                 ""},
        NameCase{"host,192.0.2.10.exe", K::Host, "", "", Failed,
                 "ParseName: address:[] config_code:[] prefix:[host]"},
        // The code never reaches the log: only its outline does.
        NameCase{"host,,abc.exe", K::Host, "", "abc", Failed,
                 "ParseName: address:[] config_code:[(3 characters)] prefix:[host]"},
        NameCase{"host,," + kCode40 + ".exe", K::Host, "", kCode40, Failed,
                 "ParseName: address:[] config_code:[01...89 (40 characters)] prefix:[host]"},
        NameCase{"guest,.exe", K::Guest, "", "", Failed,
                 "ParseName: address:[] config_code:[] prefix:[guest]"},
        NameCase{"Host,192.0.2.10.exe", K::Other, "", "", Failed,
                 "ParseName: address:[] config_code:[] prefix:[Host]"},
        NameCase{"setup.exe", K::Other, "", "", Failed, "ParseName error"},
        // A host address is not cut at spaces.
        NameCase{"host,my portal," + kCode40 + ".exe", K::Host, "my portal", kCode40, Ok, ""},
        // Without ".exe" the last dotted part of the address is lost before parsing.
        NameCase{"guest,192.0.2.10", K::Guest, "192.0.2", "", Ok, ""},
        // A port stays part of the address.
        NameCase{"guest,127.0.0.1:8443.exe", K::Guest, "127.0.0.1:8443", "", Ok, ""}));

struct MaskCase {
    std::string code;
    std::string shown;
};

class CodeMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(CodeMask, ShowsTheOutlineOnly) {
    EXPECT_EQ(MaskedCode(GetParam().code), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, CodeMask,
    ::testing::Values(MaskCase{"", ""}, MaskCase{"a", "(1 character)"},
                      // Too short to show its ends without showing most of it.
                      MaskCase{"012345678", "(9 characters)"},
                      MaskCase{"0123456789", "01...89 (10 characters)"},
                      MaskCase{kCode40, "01...89 (40 characters)"}));

}  // namespace
