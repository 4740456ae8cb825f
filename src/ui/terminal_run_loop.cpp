#include "ui/terminal_run_loop.h"

#include <chrono>

#include "ui/page_message_decoder.h"
#include "ui/wait_handle.h"

namespace ui {

namespace {

// Often enough for the spinner to turn and a held-back bar update to appear.
constexpr std::chrono::milliseconds kRedrawPeriod{100};

// Shows what waits in the queue; true once the run's last message has been shown.
bool ShowWaiting(TerminalMessageQueue& queue, RunView& view,
                 std::vector<platform::PageMessage>& record) {
    for (auto& message : queue.Take()) {
        view.Show(message);
        const bool last = EndsTheRun(message);
        if (!MovesOnlyTheBar(message)) record.push_back(std::move(message));
        if (last) return true;
    }
    return false;
}

}  // namespace

RunRecord RunUntilFinished(TerminalMessageQueue& queue, const CancelSignals& signals, RunView& view,
                           const std::function<void()>& cancel) {
    RunRecord record;
    for (bool finished = false; !finished;) {
        WaitForAny({queue.Ready(), signals.Ready()}, kRedrawPeriod);
        if (signals.Take() && !record.cancelled) {
            record.cancelled = true;
            cancel();
        }
        finished = ShowWaiting(queue, view, record.messages);
        view.Redraw();
    }
    return record;
}

}  // namespace ui
