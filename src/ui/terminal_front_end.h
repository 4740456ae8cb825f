#pragma once

#include "engine/setup_engine.h"
#include "platform/platform.h"
#include "ui/command_line.h"
#include "ui/run_view.h"

namespace ui {

// The setup in a terminal, or with its input and output redirected: the licence prompt (unless
// options accept the licence), then the run with its progress on standard output as text or, with
// options.json, as JSON lines ending with the outcome; Ctrl-C (or SIGTERM, or a closed terminal) as
// Cancel. A failed run's text ends with the log file to read. Returns the process's exit status
// (exit_status.h).
// Threads: the main thread; the engine's task runs beside it until the run has ended.
int RunTerminalFrontEnd(const Options& options, const platform::Platform& platform);

// One run of the engine in the terminal, shown on view, with Ctrl-C, SIGTERM and a closed terminal
// as Cancel; what it came to. A plan runs through here too.
engine::RunOutcome RunEngineInTerminal(RunView& view, const platform::Platform& platform,
                                       engine::Attendance attendance,
                                       engine::SetupMode mode = engine::SetupMode::Install);

}  // namespace ui
