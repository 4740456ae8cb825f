#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace ui {

// Loads the wizard module the program carries and runs the wizard in it (RunWizardFrontEnd's
// contract); the process's exit status. Nothing, with why in reason, when the module cannot be
// loaded, as when Qt is not installed, or the wizard cannot start safely: it did not start then.
std::optional<int> RunEmbeddedWizard(const platform::Platform& platform, std::string& reason);

}  // namespace ui
