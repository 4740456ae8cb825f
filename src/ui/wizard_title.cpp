#include "ui/wizard_title.h"

namespace ui {

WizardTitle WizardTitleFor(const SetupFileName& setupFileName) {
    WizardTitle wizardTitle{std::string(kSetupTitle), WizardIcon::Setup};
    switch (setupFileName.TitleSide()) {
        case Side::Guest:
            wizardTitle.title += " - Guest";
            wizardTitle.icon = WizardIcon::Guest;
            break;
        case Side::Host:
            wizardTitle.title += " - Host";
            wizardTitle.icon = WizardIcon::Host;
            break;
        case Side::Other:
            break;
    }
    return wizardTitle;
}

}  // namespace ui
