// The run loop on the console: a Ctrl-C or Ctrl-Break becomes one Cancel on the loop's thread,
// and the loop ends with the run's last message.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine/page_messages.h"
#include "ui/terminal_renderer.h"
#include "ui/terminal_run_loop.h"
#include "ui/windows_console/console_control.h"

using namespace engine;

namespace {

using namespace std::chrono_literals;
using platform::PageMessage;

// Polls every millisecond and gives up after 30 seconds of steady-clock time, returning false, so
// a loop that never cancels fails the test instead of hanging it.
bool WaitUntil(const std::atomic<int>& value, int wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (value.load() != wanted) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Parameterised by the console control event, CTRL_C_EVENT or CTRL_BREAK_EVENT. Each test gets a
// fresh queue and fresh signals.
class RunLoop : public ::testing::TestWithParam<DWORD> {
protected:
    // The renderer writes into NUL, so the run's drawing never reaches the test's own output; the
    // descriptor is closed in the destructor.
    RunLoop() : m_sink(_open("NUL", _O_WRONLY | _O_BINARY)) {}
    ~RunLoop() override { _close(m_sink); }

    // Builds a renderer on the sink for this run alone and returns the loop's record once it is
    // finished; cancel is the callback the loop calls.
    ui::RunRecord Run(const std::function<void()>& cancel) {
        ui::TerminalRenderer renderer(m_sink);
        return ui::RunUntilFinished(queue, signals, renderer, cancel);
    }

    // Stands in for the engine's task: posts like the engine, and ends like it once cancelled,
    // hit by one more Ctrl-C on the way.
    void EndAfterCancel(const std::atomic<int>& cancels) {
        // The first text is posted before the wait, so the loop has a message to take while the
        // earlier control events are still pending.
        queue.Post(PageMessage{WM_SETUP_TEXT, 0, 0, "Getting configuration...\n"});
        // Blocks until the loop's cancel callback has run once; only then comes the late event.
        EXPECT_TRUE(WaitUntil(cancels, 1));
        // This event arrives after the cancel has been made, and the test still expects exactly
        // one cancel in total.
        ui::OnConsoleControl(GetParam());
        queue.Post(PageMessage{WM_SETUP_TEXT, 0, 0, "Cancelling...\n"});
        queue.Post(PageMessage{WM_SETUP_FINISHED, 0, 0, {}});
    }

    // Written by the engine thread and read by the loop on the test thread.
    ui::TerminalMessageQueue queue;
    const ui::CancelSignals signals;

private:
    const int m_sink;
};

TEST_P(RunLoop, ControlEventsBecomeOneCancelOnTheLoopsThread) {
    std::atomic<int> cancels{0};
    std::thread::id cancelledOn;
    std::thread engine([&] { EndAfterCancel(cancels); });

    // Both events are raised before the loop starts, and together with the late one they must
    // still yield a single cancel.
    ui::OnConsoleControl(GetParam());
    ui::OnConsoleControl(GetParam());
    const auto record = Run([&] {
        cancelledOn = std::this_thread::get_id();
        ++cancels;
    });
    engine.join();

    EXPECT_EQ(cancels.load(), 1);
    // The loop runs on the test thread, so equal ids show the callback ran there and not on the
    // engine thread.
    EXPECT_EQ(cancelledOn, std::this_thread::get_id());
    EXPECT_TRUE(record.cancelled);
    // The three kept messages are the first text, the cancelling text and the finished message.
    ASSERT_EQ(record.messages.size(), 3u);
    EXPECT_EQ(record.messages[1].text, "Cancelling...\n");
    EXPECT_EQ(record.messages.back().id, WM_SETUP_FINISHED);
}

TEST_P(RunLoop, WithoutAnEventNothingIsCancelledAndTheLastMessageEndsIt) {
    int cancels = 0;
    queue.Post(PageMessage{WM_SETUP_TEXT, 0, 0, "Failed\n"});
    queue.Post(PageMessage{WM_SETUP_TRANSFER, 0, 0, {}});
    queue.Post(PageMessage{WM_SETUP_FINISHED, 0, 0, {}});
    // Posted after the finished message, so the loop must have stopped before it and it must not
    // appear in the record.
    queue.Post(PageMessage{WM_SETUP_TEXT, 0, 0, "after the end\n"});

    const auto record = Run([&] { ++cancels; });

    EXPECT_EQ(cancels, 0);
    EXPECT_FALSE(record.cancelled);
    // The transfer message drives the bar and is dropped from the record, leaving the text and the
    // finished message.
    ASSERT_EQ(record.messages.size(), 2u) << "the bar's messages are not kept";
    EXPECT_EQ(record.messages[0].text, "Failed\n");
    EXPECT_EQ(record.messages[1].id, WM_SETUP_FINISHED);
}

// Names each instance CtrlC or CtrlBreak so the test names show which event was raised.
INSTANTIATE_TEST_SUITE_P(Events, RunLoop, ::testing::Values(CTRL_C_EVENT, CTRL_BREAK_EVENT),
                         [](const auto& tested) {
                             return std::string(tested.param == CTRL_C_EVENT ? "CtrlC"
                                                                             : "CtrlBreak");
                         });

}  // namespace
