#include "ui/terminal_message_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

namespace ui {

namespace {

int MakeEventFd() {
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    return fd;
}

}  // namespace

TerminalMessageQueue::TerminalMessageQueue() : m_ready(MakeEventFd()) {}

TerminalMessageQueue::~TerminalMessageQueue() {
    close(m_ready);
}

bool TerminalMessageQueue::Post(platform::PageMessage message) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_closed) return false;
        m_messages.push_back(std::move(message));
    }
    Signal();
    return true;
}

void TerminalMessageQueue::Close() {
    const std::lock_guard lock(m_mutex);
    m_closed = true;
}

std::vector<platform::PageMessage> TerminalMessageQueue::Take() {
    // Quietened before the messages are taken: a post that lands in between signals again, so
    // the worst case is one wake-up that finds nothing.
    Quieten();
    const std::lock_guard lock(m_mutex);
    std::vector<platform::PageMessage> taken(std::make_move_iterator(m_messages.begin()),
                                             std::make_move_iterator(m_messages.end()));
    m_messages.clear();
    return taken;
}

void TerminalMessageQueue::Signal() const {
    const std::uint64_t one = 1;
    // The counter only fails to grow when it is already near its limit, still readable then.
    while (write(m_ready, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void TerminalMessageQueue::Quieten() const {
    std::uint64_t count = 0;
    while (read(m_ready, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

}  // namespace ui
