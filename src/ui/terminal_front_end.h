#pragma once

namespace ui {

// The setup in a terminal, or with its input and output redirected: the licence prompt, then the
// run with its progress on standard output, Ctrl-C (or SIGTERM, or a closed terminal) as Cancel. Returns the process's
// exit status (exit_status.h).
// Threads: the main thread; the engine's task runs beside it until the run has ended.
int RunTerminalFrontEnd();

}  // namespace ui
