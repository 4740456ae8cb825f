#pragma once

#include <string>
#include <string_view>

#include "platform/kernel.h"
#include "portal/setup_file_name.h"

namespace ui {

enum class WizardIcon { Setup, Host, Guest };

// What the wizard's window says it installs: its title and its icon.
struct WizardTitle {
    std::string title;
    WizardIcon icon = WizardIcon::Setup;
};

inline constexpr std::string_view kSetupTitle = "Quarn Remote Control Setup";

// The title for the side the name's beginning promises (SetupFileName::TitleSide), not for the
// side the run reads from it: a title may promise a side the run then refuses. A name that
// promises neither side keeps the plain title.
WizardTitle WizardTitleFor(const portal::SetupFileName& setupFileName);

// The title for the program's own file name; the plain title when the system cannot say it.
WizardTitle WizardTitleOf(const platform::Kernel& kernel);

}  // namespace ui
