#include <cstdint>
#include <memory>
#include <ostream>

#include <gtest/gtest.h>

#include "engine/page_messages.h"
#include "engine/setup_engine.h"
#include "engine/transfer_progress.h"
#include "support/logged_run.h"
#include "support/recording_target.h"
#include "support/sandbox.h"
#include "support/this_machine.h"

using namespace engine;

namespace {

struct ProgressCase {
    bool stopped;
    std::int64_t total;
    std::int64_t received;
    bool goesOn;
    std::uint32_t id;
    std::uint32_t wParam;
    std::int32_t lParam;

    friend std::ostream& operator<<(std::ostream& out, const ProgressCase& row) {
        return out << (row.stopped ? "stopped " : "running ") << row.received << " of "
                   << row.total;
    }
};

class TransferProgressCase : public ::testing::TestWithParam<ProgressCase> {
protected:
    Sandbox sandbox;
    std::shared_ptr<RecordingTarget> page = std::make_shared<RecordingTarget>();
    RunContext run = LoggedRun(page, ThisMachine());
};

TEST_P(TransferProgressCase, PostsOneMessageAndAbortsOnlyAKnownTransferOnceStopped) {
    const auto& row = GetParam();
    if (row.stopped) run.stop = true;
    const auto before = page->Messages().size();

    EXPECT_EQ(run.transferProgress.Progress(row.total, row.received), row.goesOn);

    const auto messages = page->Messages();
    ASSERT_EQ(messages.size(), before + 1);
    EXPECT_EQ(messages.back().id, row.id);
    EXPECT_EQ(messages.back().wParam, row.wParam);
    EXPECT_EQ(messages.back().lParam, row.lParam);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TransferProgressCase,
    ::testing::Values(ProgressCase{false, 100, 40, true, WM_SETUP_TRANSFER, 40, 100},
                      ProgressCase{true, 100, 40, false, WM_SETUP_TRANSFER, 40, 100},
                      // No length announced: the page keeps its range.
                      ProgressCase{false, 0, 0, true, WM_SETUP_TRANSFER, 0, 0},
                      ProgressCase{true, 0, 0, false, WM_SETUP_TRANSFER, 0, 0},
                      // Unknown length switches to marquee and never aborts.
                      ProgressCase{false, -1, 5, true, WM_SETUP_MARQUEE, 1, 0},
                      ProgressCase{true, -1, 5, true, WM_SETUP_MARQUEE, 1, 0},
                      // The page's bar receives the low 32 bits of each count.
                      ProgressCase{false, 0x100000005, 0x100000003, true, WM_SETUP_TRANSFER, 3, 5},
                      ProgressCase{false, 0xFFFFFFFF, 0xFFFFFFFE, true, WM_SETUP_TRANSFER,
                                   0xFFFFFFFE, -1}));

TEST(TransferProgress, UnknownLengthWhileStoppedContinuesAndTheNextCallAborts) {
    Sandbox sandbox;
    auto page = std::make_shared<RecordingTarget>();
    RunContext run = LoggedRun(page, ThisMachine());
    run.stop = true;

    EXPECT_TRUE(run.transferProgress.Progress(-1, 0));
    EXPECT_FALSE(run.transferProgress.Progress(0, 10));
}

// A step empties the bar for what it shows next, also in a stopped run: the clean-up still runs.
TEST(TransferProgress, ResetEmptiesTheBarWhetherStoppedOrNot) {
    Sandbox sandbox;
    auto page = std::make_shared<RecordingTarget>();
    RunContext run = LoggedRun(page, ThisMachine());

    for (const bool stopped : {false, true}) {
        run.stop = stopped;
        const auto before = page->Messages().size();

        run.transferProgress.Reset();

        const auto messages = page->Messages();
        ASSERT_EQ(messages.size(), before + 1) << (stopped ? "stopped" : "running");
        EXPECT_EQ(messages.back().id, WM_SETUP_TRANSFER);
        EXPECT_EQ(messages.back().wParam, 0u);
        EXPECT_EQ(messages.back().lParam, 0);
    }
}

}  // namespace
