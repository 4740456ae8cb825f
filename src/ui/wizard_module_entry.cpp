// Everything else in the wizard module is hidden, so its copies of the setup's libraries never
// meet the program's. An exception goes on to the program's own handler.

#include "ui/wizard_front_end.h"
#include "ui/wizard_module.h"

extern "C" __attribute__((visibility("default"))) int quarn_setup_run_wizard(int* argc,
                                                                             char** argv) {
    return ui::RunWizardFrontEnd(*argc, argv);
}
