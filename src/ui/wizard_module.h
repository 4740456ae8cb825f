#pragma once

#include <cstddef>

#include "platform/platform.h"

// The wizard lives in a module of its own inside the program (embedded_wizard.h), so that only a
// run that shows it loads Qt and the libraries Qt brings. This is the one function the module
// offers, found by its name: RunWizardFrontEnd of the module's own copy of the setup, over the
// program's platform (its services are the program's, reached through their seams). It returns
// the process's exit status, or kWizardNotStarted with why in reason (size bytes at most, its
// terminating zero included).
extern "C" int quarn_setup_run_wizard(const platform::Platform* platform, char* reason,
                                      std::size_t size);

#define QUARN_WIZARD_ENTRY "quarn_setup_run_wizard"

inline constexpr int kWizardNotStarted = -1;
