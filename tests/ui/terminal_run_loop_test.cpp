// The signal plumbing of the terminal: SIGINT and SIGTERM reach the run as one Cancel, made on the
// thread that renders, never in the signal handler.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "engine/page_messages.h"
#include "ui/terminal_renderer.h"
#include "ui/terminal_run_loop.h"

using namespace engine;

namespace {

using namespace std::chrono_literals;
using platform::PageMessage;

// Polls every millisecond and gives up after 30 seconds with false, so a lost cancel fails the
// test instead of hanging it.
bool WaitUntil(const std::atomic<int>& value, int wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (value.load() != wanted) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class RunLoop : public ::testing::TestWithParam<int> {
protected:
    // The renderer's output goes to /dev/null; these tests look at the run's record, not at the
    // drawing.
    RunLoop() : m_sink(open("/dev/null", O_WRONLY | O_CLOEXEC)) {}
    ~RunLoop() override { close(m_sink); }

    // Each run gets a fresh renderer on the sink; the returned record holds the messages kept and
    // whether the run was cancelled.
    ui::RunRecord Run(const std::function<void()>& cancel) {
        ui::TerminalRenderer renderer(m_sink);
        return ui::RunUntilFinished(queue, signals, renderer, cancel);
    }

    // Stands in for the engine's task: posts like the engine, and ends like it once cancelled,
    // hit by one more signal on the way.
    void EndAfterCancel(const std::atomic<int>& cancels) {
        queue.Post(PageMessage{WM_SETUP_TEXT, 0, 0, "Getting configuration...\n"});
        EXPECT_TRUE(WaitUntil(cancels, 1));
        // A signal arriving after the cancel must not bring a second one: the test expects exactly
        // one cancel.
        raise(GetParam());
        queue.Post(PageMessage{WM_SETUP_TEXT, 0, 0, "Cancelling...\n"});
        queue.Post(PageMessage{WM_SETUP_FINISHED, 0, 0, {}});
    }

    ui::TerminalMessageQueue queue;
    // Constructed with the fixture, before the test body, so its handlers are in place before any
    // kill or raise; without them these signals' default action would end the test process.
    const ui::CancelSignals signals;

private:
    const int m_sink;
};

TEST_P(RunLoop, SignalsBecomeOneCancelOnTheLoopsThread) {
    std::atomic<int> cancels{0};
    std::thread::id cancelledOn;
    std::thread engine([&] { EndAfterCancel(cancels); });

    // Two signals arrive before the loop even starts; both must come out as a single cancel, made
    // once the loop runs.
    kill(getpid(), GetParam());
    kill(getpid(), GetParam());
    const auto record = Run([&] {
        cancelledOn = std::this_thread::get_id();
        ++cancels;
    });
    engine.join();

    EXPECT_EQ(cancels.load(), 1);
    // The cancel callback runs on the thread that called Run, here the test's main thread, not on
    // the engine thread.
    EXPECT_EQ(cancelledOn, std::this_thread::get_id());
    EXPECT_TRUE(record.cancelled);
    // These are the three posts of EndAfterCancel, with the finished message kept last.
    ASSERT_EQ(record.messages.size(), 3u);
    EXPECT_EQ(record.messages[1].text, "Cancelling...\n");
    EXPECT_EQ(record.messages.back().id, WM_SETUP_FINISHED);
}

TEST_P(RunLoop, WithoutASignalNothingIsCancelled) {
    int cancels = 0;
    queue.Post(PageMessage{WM_SETUP_TEXT, 0, 0, "Failed\n"});
    // A transfer message feeds the bar only and is left out of the record, hence two messages.
    queue.Post(PageMessage{WM_SETUP_TRANSFER, 0, 0, {}});
    queue.Post(PageMessage{WM_SETUP_FINISHED, 0, 0, {}});

    const auto record = Run([&] { ++cancels; });

    EXPECT_EQ(cancels, 0);
    EXPECT_FALSE(record.cancelled);
    ASSERT_EQ(record.messages.size(), 2u) << "the bar's messages are not kept";
    EXPECT_EQ(record.messages[0].text, "Failed\n");
}

// SIGHUP is included too: all three signals must act the same.
INSTANTIATE_TEST_SUITE_P(Signals, RunLoop, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& tested) {
                             return std::string(tested.param == SIGINT    ? "Interrupt"
                                                : tested.param == SIGTERM ? "Terminate"
                                                                          : "HangUp");
                         });

TEST(CancelSignals, GiveTheSignalsBackWhenTheyEnd) {
    struct sigaction before {};
    sigaction(SIGINT, nullptr, &before);
    // The default must be in place first, so the test cannot pass by reading a handler left over
    // from elsewhere.
    ASSERT_EQ(before.sa_handler, SIG_DFL);
    {
        const ui::CancelSignals signals;
        struct sigaction during {};
        sigaction(SIGINT, nullptr, &during);
        // While the object lives, SIGINT has a handler of its own; leaving the scope must put the
        // default back.
        EXPECT_NE(during.sa_handler, SIG_DFL);
    }
    struct sigaction after {};
    sigaction(SIGINT, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_DFL);
}

}  // namespace
