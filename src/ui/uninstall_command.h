#pragma once

#include <string>

#include "platform/platform.h"
#include "ui/command_line.h"

namespace ui {

// --uninstall: removes the installed product of the side the setup file name in executablePath's
// file name names, or every Quarn product for a name without a side. Without options.yes it lists
// what it will remove and asks first. The removal runs on a background task while this thread shows
// its lines on standard output, as text or, with options.json, as JSON lines ending with the
// outcome; Ctrl-C (or SIGTERM, or a closed terminal) cancels it and the installer rolls the product
// being removed back. Every step also goes to the log file. Needs root and the single-instance
// lock, which the caller holds. Returns the process's exit status (exit_status.h).
// Threads: the main thread; the removal's task runs beside it until it has ended.
int RunUninstallCommand(const Options& options, const std::string& executablePath,
                        const platform::Platform& platform);

}  // namespace ui
