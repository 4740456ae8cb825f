#pragma once

#include <string>
#include <string_view>

namespace ui {

enum class WizardIcon { Setup, Host, Guest };

// What the wizard's window says it installs: its title and its icon.
struct WizardFlavour {
    std::string title;
    WizardIcon icon = WizardIcon::Setup;
};

inline constexpr std::string_view kSetupTitle = "Quarn Remote Control Setup";

// The flavour for an installer name (the executable's file name without its extension). Only its
// beginning counts, case-sensitively, "guest" before "host"; anything else keeps the plain title.
// The engine reads the same name more strictly, so a title may promise a side the run then refuses.
WizardFlavour ChooseWizardFlavour(std::string_view installerName);

}  // namespace ui
