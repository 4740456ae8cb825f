/*
 * Checks that ChooseWizardFlavour picks the wizard's title and icon from how the installer's name
 * begins. A name starting with the guest or host side gets that side's title and icon, even when
 * the rest of the name is no kind the run accepts. The match is case-sensitive: a capitalised or
 * empty name falls back to the plain setup title and icon.
 */
#include <ostream>

#include <gtest/gtest.h>

#include "ui/wizard_flavour.h"

using namespace ui;

namespace {

struct FlavourCase {
    const char* installerName;
    const char* title;
    WizardIcon icon;

    // Printing only the installer name gives each failing case a readable label in the test
    // output.
    friend std::ostream& operator<<(std::ostream& out, const FlavourCase& row) {
        return out << row.installerName;
    }
};

class WizardFlavourByName : public ::testing::TestWithParam<FlavourCase> {};

TEST_P(WizardFlavourByName, FollowsTheSideTheNamesBeginningPromises) {
    const WizardFlavour flavour =
        ChooseWizardFlavour(InstallerName::FromName(GetParam().installerName));
    EXPECT_EQ(flavour.title, GetParam().title);
    EXPECT_EQ(flavour.icon, GetParam().icon);
}

INSTANTIATE_TEST_SUITE_P(
    Names, WizardFlavourByName,
    ::testing::Values(
        FlavourCase{"guest,portal.example.com", "Quarn Remote Control Setup - Guest",
                    WizardIcon::Guest},
        FlavourCase{"host,portal.example.com,09KEY", "Quarn Remote Control Setup - Host",
                    WizardIcon::Host},
        // Not a kind the run accepts, and still the side the title promises.
        FlavourCase{"guestbook", "Quarn Remote Control Setup - Guest", WizardIcon::Guest},
        FlavourCase{"Guest,portal.example.com", "Quarn Remote Control Setup", WizardIcon::Setup},
        FlavourCase{"", "Quarn Remote Control Setup", WizardIcon::Setup}));

}  // namespace
