/*
 * Builds the window's title and icon from the side that the name promises. Guest and Host add
 * their side to the plain title and take their own icon; Other keeps both defaults.
 */
#include "ui/wizard_flavour.h"

namespace ui {

WizardFlavour ChooseWizardFlavour(const InstallerName& installerName) {
    WizardFlavour flavour{std::string(kSetupTitle), WizardIcon::Setup};
    switch (installerName.TitleSide()) {
        case InstallerKind::Guest:
            flavour.title += " - Guest";
            flavour.icon = WizardIcon::Guest;
            break;
        case InstallerKind::Host:
            flavour.title += " - Host";
            flavour.icon = WizardIcon::Host;
            break;
        case InstallerKind::Other:
            break;
    }
    return flavour;
}

}  // namespace ui
