#pragma once

namespace ui {

// Shows the setup's wizard and runs until it closes; the process's exit status. argc and argv go
// to Qt, which keeps them. Interrupt signals (SIGINT, SIGTERM, SIGHUP) act as Cancel, or as Finish
// once the run has ended.
int RunWizardFrontEnd(int& argc, char** argv);

}  // namespace ui
