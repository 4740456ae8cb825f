#pragma once

#include <vector>

#include "platform/message_target.h"

namespace ui {

// Whether a run installed what it set out to install, judged from what its page was shown, since
// the engine posts no verdict of its own.
// messages: the run's messages in arrival order; the progress bar's may be left out.
// A run succeeded when it ended (WM_SETUP_FINISHED), showed no line starting with "Failed", and
// showed its last step's own success: the portal link (a guest), or "OK" as the
// line right after "Starting Host..." (a host). That last condition is needed because some steps
// stop the run without any "Failed" line (an executable path that is too long, a kind the last
// step does not know), and a run that stopped early shows no last step at all. A cancel is not
// asked about: one that stopped the run left no last step, and one that came too late to stop
// anything left a complete installation.
bool RunSucceeded(const std::vector<platform::PageMessage>& messages);

}  // namespace ui
