#pragma once

#include <windows.h>

namespace ui {

// The console control handler that CancelSignals registers, named so that a test can call it as
// the console does. Ctrl-C and Ctrl-Break set the cancel event; a closing console and a shutdown
// set it and then hold the process until the run has ended, since Windows ends the process as
// soon as the handler returns; a logoff is left alone.
BOOL WINAPI OnConsoleControl(DWORD event);

}  // namespace ui
