/*
 * Tests two link helpers. LinkAddress returns what follows the first hash of a labelled link's
 * text. IsWebAddress accepts only http or https, in any letter case, with a host, and rejects
 * everything else in the table below.
 */
#include "ui/portal_link.h"

#include <gtest/gtest.h>

#include <string>

namespace ui {
namespace {

// The four checks cover a plain split, a second hash inside the address, text without a hash, and
// an address left empty.
TEST(LinkAddress, IsWhatFollowsTheFirstHash) {
    EXPECT_EQ(LinkAddress("My Devices#https://portal.example/devices"),
              "https://portal.example/devices");
    // The address's own fragment stays with it.
    EXPECT_EQ(LinkAddress("My Devices#https://portal.example/#/devices"),
              "https://portal.example/#/devices");
    // Without a hash the whole text is the address.
    EXPECT_EQ(LinkAddress("https://portal.example"), "https://portal.example");
    // A trailing hash gives an empty address, not the label, and the table below has IsWebAddress
    // reject the empty string.
    EXPECT_EQ(LinkAddress("My Devices#"), "");
}

// One row: an address, and whether IsWebAddress must accept it.
struct AddressCase {
    const char* address;
    bool web;
};

class WebAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(WebAddress, OnlyHttpAndHttpsWithAHostPass) {
    // The address is streamed after a mismatch, so the output names the failing row.
    EXPECT_EQ(IsWebAddress(GetParam().address), GetParam().web) << GetParam().address;
}

// Percent escapes, user info, a bracketed IPv6 host and a port all pass. Raw bytes above ASCII,
// hosts left empty, and characters a command line would split on or interpret all fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebAddress,
    testing::Values(AddressCase{"https://portal.example/devices", true},
                    AddressCase{"HTTPS://portal.example", true},
                    AddressCase{"http://portal.example:8080/a?b=c#d", true},
                    AddressCase{"https://user@portal.example/", true},
                    AddressCase{"https://[::1]:8443/", true},
                    AddressCase{"https://portal.example/a%20b", true},
                    // What the system would open as a program, a share or a document.
                    AddressCase{"file:///C:/Windows/System32/calc.exe", false},
                    AddressCase{"C:\\Windows\\System32\\calc.exe", false},
                    AddressCase{"\\\\server\\share\\tool.exe", false},
                    AddressCase{"calc.exe", false}, AddressCase{"javascript:alert(1)", false},
                    AddressCase{"ms-settings:", false},
                    // No host.
                    AddressCase{"https://", false}, AddressCase{"https:///path", false},
                    AddressCase{"https://user@/", false}, AddressCase{"https://:443/", false},
                    // What could end the address on a browser's command line.
                    AddressCase{"https://portal.example/\" --load-extension=x", false},
                    AddressCase{"https://portal.example/ -x", false},
                    AddressCase{"https://portal.example/\t", false},
                    AddressCase{"https://portal.example/\n", false},
                    AddressCase{"https://portal.example/^", false},
                    AddressCase{"https://portal.example/\xc3\xa9", false}, AddressCase{"", false}));

}  // namespace
}  // namespace ui
