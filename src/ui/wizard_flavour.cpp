#include "ui/wizard_flavour.h"

namespace ui {

WizardFlavour ChooseWizardFlavour(std::string_view installerName) {
    WizardFlavour flavour{std::string(kSetupTitle), WizardIcon::Setup};
    if (installerName.starts_with("guest")) {
        flavour.title += " - Guest";
        flavour.icon = WizardIcon::Guest;
    } else if (installerName.starts_with("host")) {
        flavour.title += " - Host";
        flavour.icon = WizardIcon::Host;
    }
    return flavour;
}

}  // namespace ui
