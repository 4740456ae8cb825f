#include "ui/terminal_message_queue.h"

#include <utility>

namespace ui {

bool TerminalMessageQueue::Post(platform::PageMessage message) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_closed) return false;
        m_messages.push_back(std::move(message));
    }
    m_ready.Raise();
    return true;
}

void TerminalMessageQueue::Close() {
    const std::lock_guard lock(m_mutex);
    m_closed = true;
}

std::vector<platform::PageMessage> TerminalMessageQueue::Take() {
    // Quietened before the messages are taken: a post that lands in between signals again, so
    // the worst case is one wake-up that finds nothing.
    m_ready.Lower();
    const std::lock_guard lock(m_mutex);
    std::vector<platform::PageMessage> taken(std::make_move_iterator(m_messages.begin()),
                                             std::make_move_iterator(m_messages.end()));
    m_messages.clear();
    return taken;
}

}  // namespace ui
