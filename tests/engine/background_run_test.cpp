/*
 * Tests BackgroundRun<RunOutcome>, which runs a task on another thread, posts to the page and
 * shares the fixture's stop flag with that task. The cases cover a refusal when no log file can
 * open, a repeated Start, and Cancel reaching the task through the flag. They also cover the
 * destructor waiting for the task and the outcome the task keeps through Keep and Change.
 */
#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include "engine/background_run.h"
#include "engine/page_messages.h"
#include "engine/run_outcome.h"
#include "logging/global_logger.h"
#include "logging/init_logging.h"
#include "support/recording_target.h"
#include "support/sandbox.h"

using namespace engine;
using namespace logging;

namespace {

// The first text is what the page must show when logging is not open, as the first test checks.
constexpr BackgroundRun<RunOutcome>::Refusals kRefusals{"No log, no run.", "No task, no run."};

class BackgroundRunTest : public ::testing::Test {
protected:
    // The current directory and the machine's log folder both refuse the file.
    void LeaveNowhereForTheLog() {
        // A regular file takes the place of the log folder, and /proc takes no new files, so
        // neither spot can hold the log.
        boost::filesystem::create_directories(sandbox.Machine() / "var/log");
        std::ofstream((sandbox.Machine() / "var/log/quarn-setup").string())
            << "a file in the folder's place";
        boost::filesystem::current_path("/proc");
    }

    Sandbox sandbox;
    std::shared_ptr<RecordingTarget> page = std::make_shared<RecordingTarget>();
    std::atomic<bool> stop{false};
};

TEST_F(BackgroundRunTest, WithoutALogTheWorkNeverBeginsAndThePageHearsWhyThenTheEnd) {
    LeaveNowhereForTheLog();
    init_logging(page);
    // Leaves /proc again once logging has given up, so the rest of the test works from the
    // sandbox.
    boost::filesystem::current_path(sandbox.Root());
    ASSERT_FALSE(LogFileOpen());
    bool worked = false;
    {
        BackgroundRun<RunOutcome> run(page, stop, kRefusals);
        // The second callable records code 7 with Change, while the work itself must not run.
        run.Start([&worked] { worked = true; },
                  [&run] { run.Change([](RunOutcome& kept) { kept.code = 7; }); });

        // Kept before the end-of-run message, so a front-end that has it reads the refusal.
        EXPECT_EQ(run.Kept().code, 7);
    }

    // Read after the block, when destruction has waited for the run's thread.
    EXPECT_FALSE(worked);
    const auto messages = page->Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().id, WM_SETUP_FINISHED);
    const auto texts = page->Texts(WM_SETUP_TEXT);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "No log, no run.\n");
}

TEST_F(BackgroundRunTest, StartsItsWorkOnce) {
    init_logging(page);
    std::atomic<int> started{0};
    {
        BackgroundRun<RunOutcome> run(page, stop, kRefusals);
        const auto work = [&started] { started.fetch_add(1); };
        // The second Start is ignored; started is atomic because the work runs on the run's
        // thread.
        run.Start(work);
        run.Start(work);
    }

    EXPECT_EQ(started.load(), 1);
    EXPECT_TRUE(page->Messages().empty());
}

// The work below can end only once the cancel has reached it, and the run's destruction must wait
// for that end.
TEST_F(BackgroundRunTest, CancelReachesTheWorkAndDestructionWaitsForItsEnd) {
    init_logging(page);
    {
        BackgroundRun<RunOutcome> run(page, stop, kRefusals);
        run.Start([this] {
            while (!stop.load()) std::this_thread::yield();
            // Reaches the page as "Stopped.\n", after the "Cancelling...\n" from the first Cancel;
            // the second Cancel adds nothing.
            SETUP_LOG(window_only) << "Stopped.";
            PostValues(*page, WM_SETUP_FINISHED, 0, 0);
        });
        run.Cancel();
        run.Cancel();
    }

    EXPECT_EQ(page->Texts(WM_SETUP_TEXT),
              (std::vector<std::string>{"Cancelling...\n", "Stopped.\n"}));
    EXPECT_EQ(page->Messages().back().id, WM_SETUP_FINISHED);
}

// A run that has set its own flag (the setup does once its last step is done) is past stopping.
TEST_F(BackgroundRunTest, CancelOfARunAlreadyStoppingSaysNothing) {
    init_logging(page);
    BackgroundRun<RunOutcome> run(page, stop, kRefusals);
    // Set before Cancel, with no Start, so the flag alone decides that Cancel posts nothing.
    stop.store(true);

    run.Cancel();

    EXPECT_TRUE(page->Messages().empty());
}

TEST_F(BackgroundRunTest, OutcomeIsWhatTheWorkKeptLast) {
    init_logging(page);
    BackgroundRun<RunOutcome> run(page, stop, kRefusals);
    run.Start([&run] {
        RunOutcome outcome;
        outcome.step = RunStep::Install;
        run.Keep(outcome);
        run.Change([](RunOutcome& kept) { kept.code = 1603; });
    });
    // Waits for the work, so Kept reads the outcome after both the Keep that replaced it and the
    // Change that edited it.
    run.Wait();

    const RunOutcome kept = run.Kept();
    EXPECT_EQ(kept.step, RunStep::Install);
    EXPECT_EQ(kept.code, 1603);
}

}  // namespace
