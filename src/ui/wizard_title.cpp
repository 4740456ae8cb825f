/*
 * Derives the wizard's title and icon from the program's own file name. WizardTitleOf asks the
 * kernel for the executable's path, and WizardTitleFor maps the side that name promises to a title
 * suffix and an icon.
 */
#include "ui/wizard_title.h"

namespace ui {

WizardTitle WizardTitleFor(const portal::SetupFileName& setupFileName) {
    WizardTitle wizardTitle{std::string(kSetupTitle), WizardIcon::Setup};
    switch (setupFileName.TitleSide()) {
        case portal::Side::Guest:
            wizardTitle.title += " - Guest";
            wizardTitle.icon = WizardIcon::Guest;
            break;
        case portal::Side::Host:
            wizardTitle.title += " - Host";
            wizardTitle.icon = WizardIcon::Host;
            break;
        case portal::Side::Other:
            break;
    }
    return wizardTitle;
}

WizardTitle WizardTitleOf(const platform::Kernel& kernel) {
    const auto executable = kernel.ExecutablePath();
    // Without a path, a default-built SetupFileName goes through the same switch.
    return WizardTitleFor(executable ? portal::SetupFileName::FromPath(*executable)
                                     : portal::SetupFileName{});
}

}  // namespace ui
