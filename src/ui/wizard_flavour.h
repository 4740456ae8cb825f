#pragma once

#include <string>
#include <string_view>

#include "portal/installer_name.h"

namespace ui {

enum class WizardIcon { Setup, Host, Guest };

// What the wizard's window says it installs: its title and its icon.
struct WizardFlavour {
    std::string title;
    WizardIcon icon = WizardIcon::Setup;
};

inline constexpr std::string_view kSetupTitle = "Quarn Remote Control Setup";

// The flavour for the side the name's beginning promises (InstallerName::TitleSide), not for the
// kind the run reads from it: a title may promise a side the run then refuses. A name that
// promises neither side keeps the plain title.
WizardFlavour ChooseWizardFlavour(const InstallerName& installerName);

}  // namespace ui
