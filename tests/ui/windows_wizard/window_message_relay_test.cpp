/*
 * Checks that a WindowMessageRelay turns each page message into a window message for its window,
 * and that ReceivedPageMessage turns it back in the same order with id, numbers and text
 * unchanged. It also checks that posts are refused once the relay is detached or its window is
 * destroyed. A message-only window on the test thread takes the messages, and Received drains that
 * window's queue without dispatching anything.
 */
#include "ui/windows_wizard/window_message_relay.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <vector>

#include "engine/page_messages.h"

namespace ui {
namespace {

// A message-only window of the test's thread stands for the progress page.
class WindowMessageRelayTest : public testing::Test {
protected:
    // A parent of HWND_MESSAGE makes a window that is never shown and only queues messages; STATIC
    // is a predefined class, so no class has to be registered.
    void SetUp() override {
        m_window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                   nullptr);
        ASSERT_NE(m_window, nullptr);
    }
    void TearDown() override {
        // The null check is there because the second test destroys the window itself and clears
        // m_window, so it is not destroyed twice.
        if (m_window != nullptr) DestroyWindow(m_window);
    }

    // What the window's queue holds, as the page reads it.
    std::vector<platform::PageMessage> Received() {
        std::vector<platform::PageMessage> received;
        MSG message{};
        // PM_REMOVE takes each message off the queue and PeekMessageW does not block, so the loop
        // ends as soon as this window's queue is empty.
        while (PeekMessageW(&message, m_window, 0, 0, PM_REMOVE)) {
            // Rebuilds the page message from the window message's id and parameters, the way the
            // page reads it.
            received.push_back(
                ReceivedPageMessage(message.message, message.wParam, message.lParam));
        }
        return received;
    }

    HWND m_window = nullptr;
};

TEST_F(WindowMessageRelayTest, EachMessageArrivesAsItsWindowMessageInOrder) {
    WindowMessageRelay relay(m_window);
    const std::vector<platform::PageMessage> sent{
        {engine::WM_SETUP_TEXT, 0, 0, "Initializing...\n"},
        // Counts past 2 GiB travel as their low 32 bits; positions and steps are signed.
        {engine::WM_SETUP_TRANSFER, 0xFFFFFFF0u, static_cast<std::int32_t>(0xC0000000u), {}},
        {engine::WM_SETUP_POSITION, static_cast<std::uint32_t>(-5), 0, {}},
        {engine::WM_SETUP_RANGE, 0, 100, {}},
        {engine::WM_SETUP_PORTAL_LINK, 0, 0, "https://portal.example/devices"},
        {engine::WM_SETUP_TEXT, 0, 0, std::string("bytes \xff as they came\n")},
        {engine::WM_SETUP_FINISHED, 0, 0, {}},
    };
    // Every post must succeed while the relay is attached and the window lives.
    for (const platform::PageMessage& message : sent) EXPECT_TRUE(relay.Post(message));
    const std::vector<platform::PageMessage> received = Received();
    // Equal counts show that no message was lost, merged or split before the fields are compared
    // one by one.
    ASSERT_EQ(received.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(received[i].id, sent[i].id) << i;
        EXPECT_EQ(received[i].wParam, sent[i].wParam) << i;
        EXPECT_EQ(received[i].lParam, sent[i].lParam) << i;
        EXPECT_EQ(received[i].text, sent[i].text) << i;
    }
}

TEST_F(WindowMessageRelayTest, RefusesEveryPostOnceDetachedOrTheWindowIsGone) {
    // Detached before any post, so both the text and the finished message must be refused and
    // nothing may reach the queue.
    WindowMessageRelay detached(m_window);
    detached.Detach();
    EXPECT_FALSE(detached.Post({engine::WM_SETUP_TEXT, 0, 0, "late\n"}));
    EXPECT_FALSE(detached.Post({engine::WM_SETUP_FINISHED, 0, 0, {}}));
    EXPECT_TRUE(Received().empty());

    // A second relay on the same window; m_window is cleared after the destroy so that TearDown
    // leaves it alone.
    WindowMessageRelay orphaned(m_window);
    DestroyWindow(m_window);
    m_window = nullptr;
    EXPECT_FALSE(orphaned.Post({engine::WM_SETUP_TEXT, 0, 0, "late\n"}));
}

}  // namespace
}  // namespace ui
