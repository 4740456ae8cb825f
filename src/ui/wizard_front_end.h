#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace ui {

// Shows the setup's wizard and runs until it closes; the process's exit status. Nothing, with why
// in reason, when Qt cannot be kept to the system's plugins (system_qt.h): the wizard did not
// start then. Qt never sees the program's command line. Interrupt signals (SIGINT, SIGTERM,
// SIGHUP) act as Cancel, or as Finish once the run has ended.
std::optional<int> RunWizardFrontEnd(const platform::Platform& platform, std::string& reason);

}  // namespace ui
