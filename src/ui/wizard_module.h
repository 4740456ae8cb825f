#pragma once

// The wizard lives in a module of its own inside the program (embedded_wizard.h), so that only a
// run that shows it loads Qt and the libraries Qt brings. This is the one function the module
// offers, found by its name: RunWizardFrontEnd of the module's own copy of the setup.
extern "C" int quarn_setup_run_wizard(int* argc, char** argv);

#define QUARN_WIZARD_ENTRY "quarn_setup_run_wizard"
