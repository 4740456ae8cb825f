#pragma once

#include <functional>
#include <vector>

#include "platform/message_target.h"
#include "ui/cancel_signals.h"
#include "ui/run_view.h"
#include "ui/terminal_message_queue.h"

namespace ui {

// What the terminal saw of one run.
struct RunRecord {
    std::vector<platform::PageMessage> messages;  // every message but the progress bar's, in order
    bool cancelled = false;                       // whether cancel was called
};

// Shows the run's messages until WM_SETUP_FINISHED, and turns the first SIGINT, SIGTERM or SIGHUP
// into one call of cancel on this thread; later signals change nothing, the run is stopping
// already. Threads: runs on the thread that owns the renderer; the queue is filled from any thread.
RunRecord RunUntilFinished(TerminalMessageQueue& queue, const CancelSignals& signals, RunView& view,
                           const std::function<void()>& cancel);

}  // namespace ui
