#pragma once

#include "ui/command_line.h"

namespace ui {

// --plan: does what a run does up to the installation (asks the portal, downloads the package and
// its transform, checks the package as the installation would) and reports what the installation
// would do instead of doing it: the side, the product, its version and folder, and the installed
// products a run would remove first. Changes nothing on the machine: the downloads go as a run's
// clean-up takes them, and the log goes to its own file (kPlanLogFileName). Its lines go to
// standard output as text or, with options.json, as JSON lines ending with the outcome; Ctrl-C (or
// SIGTERM, or a closed terminal) cancels it. Needs root and the single-instance lock, which the
// caller holds. Returns the process's exit status (exit_status.h): 0 when a run would go ahead.
// Threads: the main thread; the engine's task runs beside it until the plan has ended.
int RunPlanCommand(const Options& options);

}  // namespace ui
