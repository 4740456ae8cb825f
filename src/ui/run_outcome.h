#pragma once

#include <vector>

#include "platform/message_target.h"

namespace ui {

// Whether a run installed what it set out to install, judged from what its page was shown, since
// the engine posts no verdict of its own.
// messages: the run's messages in arrival order; the progress bar's may be left out.
// cancelled: whether the user asked the run to stop.
// A run succeeded when it ended (WM_SETUP_FINISHED), was not cancelled, showed no line starting
// with "Failed", and showed its last step's own success: the portal link (a guest), or "OK" as the
// line right after "Starting Host..." (a host). That last condition is needed because some steps
// stop the run without any "Failed" line (an executable path that is too long, a kind the last
// step does not know), and a run that stopped early shows no last step at all.
bool RunSucceeded(const std::vector<platform::PageMessage>& messages, bool cancelled);

}  // namespace ui
