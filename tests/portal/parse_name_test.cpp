/*
 * Checks how Configurator::ParseName reads a setup file name and how MaskedCode outlines a
 * configuration code for the log. Each ParseName row builds the name with SetupFileName::FromName
 * and runs the parse with logging started in a fresh sandbox. It then compares the return value,
 * the side, the address and code the configurator kept, and the whole log file. MaskCase rows pair
 * a code with its outline, around the length at which the code's ends start to be shown.
 */
#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "logging/init_logging.h"
#include "portal/configurator.h"
#include "portal/masked_code.h"
#include "support/sandbox.h"

using namespace logging;
using namespace portal;

namespace {

// Forty characters, so its mask shows the first two and last two characters.
const std::string kCode40 = "0123456789abcdefghijABCDEFGHIJ0123456789";

// Reading a name transfers nothing.
struct IgnoredProgress : platform::TransferObserver {
    // Returning true would let any transfer go on, but ParseName starts none.
    bool Progress(std::int64_t, std::int64_t) override { return true; }
};

// The portal client's reading of the name: its result, what it keeps and the one line it logs.
struct NameCase {
    std::string setupFileName;
    Side side;
    std::string address;
    std::string code;
    std::int32_t result;
    std::string logged;

    // Printing the name labels each parameter in gtest's failure messages.
    friend std::ostream& operator<<(std::ostream& out, const NameCase& row) {
        return out << row.setupFileName;
    }
};

class ParseName : public ::testing::TestWithParam<NameCase> {
protected:
    // A new fixture for each row gives each test its own sandbox, so the log file starts empty.
    Sandbox sandbox;
};

TEST_P(ParseName, KeepsTheFieldsAndLogsARejectedNameWithoutItsCode) {
    const auto& row = GetParam();
    // Logging is started before ParseName so that its line reaches sandbox.LogFile().
    init_logging(nullptr);
    const SetupFileName name = SetupFileName::FromName(row.setupFileName);
    IgnoredProgress progress;
    Configurator configurator(name, progress, nullptr);

    EXPECT_EQ(configurator.ParseName(), row.result);

    EXPECT_EQ(name.side, row.side);
    EXPECT_EQ(configurator.GetAddress(), row.address);
    EXPECT_EQ(configurator.GetConfigurationCode(), row.code);
    // A rejected name writes exactly one line ending in "\r\n"; an accepted one writes nothing.
    EXPECT_EQ(sandbox.LogFile(), row.logged.empty() ? "" : row.logged + "\r\n");
}

// Short aliases that keep each row of the table on a few lines.
constexpr auto Ok = Configurator::PortalOk;
constexpr auto Failed = Configurator::PortalFailed;
using S = Side;

// A host name without a second comma keeps no address, and a trailing comma keeps the address but
// leaves the code empty; both fail. A capitalised "Host" gives Side::Other, and a name with no
// comma logs only "ParseName error".
INSTANTIATE_TEST_SUITE_P(
    Names, ParseName,
    ::testing::Values(
        // A dotted address stays whole: the name comes without its extension already.
        NameCase{"guest,192.0.2.10", S::Guest, "192.0.2.10", "", Ok, ""},
        NameCase{"host,192.0.2.10," + kCode40, S::Host, "192.0.2.10", kCode40, Ok, ""},
        NameCase{"host,192.0.2.10", S::Host, "", "", Failed,
                 "ParseName: address:[] config_code:[] prefix:[host]"},
        NameCase{"host,192.0.2.10,", S::Host, "192.0.2.10", "", Failed,
                 "ParseName: address:[192.0.2.10] config_code:[] prefix:[host]"},
        // The code never reaches the log: only its outline does.
        NameCase{"host,,abc", S::Host, "", "abc", Failed,
                 "ParseName: address:[] config_code:[(3 characters)] prefix:[host]"},
        NameCase{"host,," + kCode40, S::Host, "", kCode40, Failed,
                 "ParseName: address:[] config_code:[01...89 (40 characters)] prefix:[host]"},
        NameCase{"guest,", S::Guest, "", "", Failed,
                 "ParseName: address:[] config_code:[] prefix:[guest]"},
        NameCase{"Host,192.0.2.10", S::Other, "", "", Failed,
                 "ParseName: address:[] config_code:[] prefix:[Host]"},
        NameCase{"setup", S::Other, "", "", Failed, "ParseName error"}));

struct MaskCase {
    std::string code;
    std::string shown;
};

class CodeMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(CodeMask, ShowsTheOutlineOnly) {
    EXPECT_EQ(MaskedCode(GetParam().code), GetParam().shown);
}

// Nine characters give only a count; from ten upward the first two and last two characters are
// shown as well.
INSTANTIATE_TEST_SUITE_P(Codes, CodeMask,
                         ::testing::Values(MaskCase{"", ""}, MaskCase{"a", "(1 character)"},
                                           // Too short to show its ends without showing most of it.
                                           MaskCase{"012345678", "(9 characters)"},
                                           MaskCase{"0123456789", "01...89 (10 characters)"},
                                           MaskCase{kCode40, "01...89 (40 characters)"}));

}  // namespace
