/*
 * Checks that WizardTitleFor gives the wizard's title and icon from how a setup file name begins,
 * read through SetupFileName::FromName. A name starting with the guest or host side gets that
 * side's title and icon, and so does a longer word that only starts with the side, such as one the
 * run rejects. The match is case-sensitive: a capitalised side or an empty name gives the plain
 * setup title and the setup icon.
 */
#include <ostream>

#include <gtest/gtest.h>

#include "ui/wizard_title.h"

using namespace portal;
using namespace ui;

namespace {

struct WizardTitleCase {
    const char* setupFileName;
    const char* title;
    WizardIcon icon;

    // Only the file name is printed, so a failing case is named by the name it was given.
    friend std::ostream& operator<<(std::ostream& out, const WizardTitleCase& row) {
        return out << row.setupFileName;
    }
};

class WizardTitleByName : public ::testing::TestWithParam<WizardTitleCase> {};

TEST_P(WizardTitleByName, FollowsTheSideTheNamesBeginningPromises) {
    const WizardTitle wizardTitle =
        WizardTitleFor(SetupFileName::FromName(GetParam().setupFileName));
    EXPECT_EQ(wizardTitle.title, GetParam().title);
    EXPECT_EQ(wizardTitle.icon, GetParam().icon);
}

// The five rows cover guest, host, a prefix-only word, wrong case and empty.
INSTANTIATE_TEST_SUITE_P(
    Names, WizardTitleByName,
    ::testing::Values(WizardTitleCase{"guest,portal.example.com",
                                      "Quarn Remote Control Setup - Guest", WizardIcon::Guest},
                      WizardTitleCase{"host,portal.example.com,09KEY",
                                      "Quarn Remote Control Setup - Host", WizardIcon::Host},
                      // Not a side the run accepts, and still the side the title promises.
                      WizardTitleCase{"guestbook", "Quarn Remote Control Setup - Guest",
                                      WizardIcon::Guest},
                      WizardTitleCase{"Guest,portal.example.com", "Quarn Remote Control Setup",
                                      WizardIcon::Setup},
                      WizardTitleCase{"", "Quarn Remote Control Setup", WizardIcon::Setup}));

}  // namespace
