#pragma once

#include <deque>
#include <mutex>
#include <vector>

#include "platform/message_target.h"

namespace ui {

// The terminal's progress page: messages wait here, in the order they were posted, until the main
// thread takes them. A descriptor that polls readable while messages wait lets the main thread
// wait for messages and signals in one poll. Once closed, posts are refused and their text dropped.
// Threads: Post and Close from any thread, Take and ReadyFd from the renderer's; owns its eventfd.
class TerminalMessageQueue : public platform::MessageTarget {
public:
    TerminalMessageQueue();  // throws std::system_error when the descriptor cannot be made
    ~TerminalMessageQueue() override;

    TerminalMessageQueue(const TerminalMessageQueue&) = delete;
    TerminalMessageQueue& operator=(const TerminalMessageQueue&) = delete;

    bool Post(platform::PageMessage message) override;
    void Close();

    // Every waiting message, oldest first; empty when none waits.
    std::vector<platform::PageMessage> Take();
    // Readable while messages may be waiting; Take makes it quiet again.
    int ReadyFd() const { return m_ready; }

private:
    void Signal() const;
    void Quieten() const;

    std::mutex m_mutex;
    std::deque<platform::PageMessage> m_messages;
    bool m_closed = false;
    const int m_ready;
};

}  // namespace ui
