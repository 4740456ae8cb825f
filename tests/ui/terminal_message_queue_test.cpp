/*
 * Tests ui::TerminalMessageQueue the way a terminal uses it. Posters on several threads call Post,
 * while the reader waits on the queue's Ready handle and drains whole batches with Take. The tests
 * check order within each poster, that the queue is ready only while something waits in it, and
 * that Close refuses new posts but keeps earlier ones.
 */
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/page_messages.h"
#include "ui/terminal_message_queue.h"
#include "ui/wait_handle.h"

using namespace engine;

namespace {

using platform::PageMessage;

// Waits on the queue's Ready handle alone; a timeout of 0 only polls, so it tells whether the
// queue is ready right now.
bool Ready(const ui::TerminalMessageQueue& queue, int timeoutMs) {
    return ui::WaitForAny({queue.Ready()}, std::chrono::milliseconds(timeoutMs));
}

// The engine's task and the interface thread post at once, while the main thread drains as a
// terminal does: waiting on the descriptor, then taking what is there.
TEST(TerminalMessageQueue, PostsFromManyThreadsAllArriveInTheirOrder) {
    // 4 posters of 5000 each make 20000 messages, enough for posts and takes to interleave.
    constexpr std::uint32_t kThreads = 4;
    constexpr std::uint32_t kEach = 5000;
    ui::TerminalMessageQueue queue;
    std::vector<std::thread> posters;
    for (std::uint32_t thread = 0; thread < kThreads; ++thread) {
        posters.emplace_back([&queue, thread] {
            for (std::uint32_t i = 0; i < kEach; ++i) {
                // wParam carries the sequence number and lParam the poster's index, so the reader
                // can check order per poster.
                EXPECT_TRUE(
                    queue.Post(PageMessage{WM_SETUP_TEXT, i, static_cast<std::int32_t>(thread),
                                           std::to_string(i) + "\n"}));
            }
        });
    }

    // next[t] is the number expected next from poster t; posters may interleave with each other,
    // but each one's messages must come 0, 1, 2 and on.
    std::vector<std::uint32_t> next(kThreads, 0);
    std::uint32_t received = 0;
    while (received < kThreads * kEach) {
        ASSERT_TRUE(Ready(queue, 10000)) << "posted messages did not wake the reader";
        for (const auto& message : queue.Take()) {
            const auto thread = static_cast<std::uint32_t>(message.lParam);
            ASSERT_EQ(message.wParam, next[thread]) << "from thread " << thread;
            EXPECT_EQ(message.text, std::to_string(message.wParam) + "\n");
            ++next[thread];
            ++received;
        }
    }
    for (auto& poster : posters) poster.join();

    EXPECT_EQ(next, std::vector<std::uint32_t>(kThreads, kEach));
    // Nothing arrives beyond the 20000 posted.
    EXPECT_TRUE(queue.Take().empty());
}

TEST(TerminalMessageQueue, QuietUntilAPostAndAgainOnceTaken) {
    ui::TerminalMessageQueue queue;
    EXPECT_FALSE(Ready(queue, 0));

    queue.Post(PageMessage{WM_SETUP_FINISHED, 0, 0, {}});
    EXPECT_TRUE(Ready(queue, 0));

    EXPECT_EQ(queue.Take().size(), 1u);
    // Take empties the queue, and readiness goes with the last message.
    EXPECT_FALSE(Ready(queue, 0));
}

TEST(TerminalMessageQueue, RefusesPostsOnceClosedButKeepsWhatWaits) {
    ui::TerminalMessageQueue queue;
    ASSERT_TRUE(queue.Post(PageMessage{WM_SETUP_TEXT, 0, 0, "before\n"}));

    queue.Close();

    // A closed queue answers a post with false, while Take still hands out what came before Close.
    EXPECT_FALSE(queue.Post(PageMessage{WM_SETUP_TEXT, 0, 0, "after\n"}));
    const auto taken = queue.Take();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].text, "before\n");
    EXPECT_FALSE(Ready(queue, 0));
}

}  // namespace
