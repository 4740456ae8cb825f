#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "platform/message_target.h"
#include "ui/ready_event.h"
#include "ui/wait_handle.h"

namespace ui {

// The terminal's progress page: messages wait here, in the order they were posted, until the main
// thread takes them. A handle that is ready while messages wait lets the main thread wait for
// messages and cancels in one wait. Once closed, posts are refused and their text dropped.
// Threads: Post and Close from any thread, Take and Ready from the renderer's; owns its event.
class TerminalMessageQueue : public platform::MessageTarget {
public:
    TerminalMessageQueue() = default;  // throws std::system_error when the event cannot be made

    TerminalMessageQueue(const TerminalMessageQueue&) = delete;
    TerminalMessageQueue& operator=(const TerminalMessageQueue&) = delete;

    bool Post(platform::PageMessage message) override;
    void Close();

    // Every waiting message, oldest first; empty when none waits.
    std::vector<platform::PageMessage> Take();
    // Ready while messages may be waiting; Take makes it quiet again.
    WaitHandle Ready() const { return m_ready.Handle(); }

private:
    std::mutex m_mutex;
    std::deque<platform::PageMessage> m_messages;
    bool m_closed = false;
    const ReadyEvent m_ready;
};

}  // namespace ui
