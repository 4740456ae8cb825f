/*
 * Hands messages from engine threads to the page's thread. Post queues under the mutex and posts
 * one wake event until Take empties the queue.
 */
#include "ui/page_message_relay.h"

#include <utility>

#include <QCoreApplication>

namespace ui {

PageMessageRelay::PageMessageRelay(QObject* page) : m_page(page) {}

QEvent::Type PageMessageRelay::WakeEvent() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

bool PageMessageRelay::Post(platform::PageMessage message) {
    const std::lock_guard lock(m_mutex);
    if (m_page == nullptr) return false;
    m_queue.push_back(std::move(message));
    if (!m_wakePosted) {
        // Under the lock, so the page cannot detach and go between the check and the post.
        QCoreApplication::postEvent(m_page, new QEvent(WakeEvent()));
        m_wakePosted = true;
    }
    return true;
}

std::vector<platform::PageMessage> PageMessageRelay::Take() {
    const std::lock_guard lock(m_mutex);
    // Clearing the flag as the queue is taken makes the next Post send a fresh wake.
    m_wakePosted = false;
    return std::exchange(m_queue, {});
}

void PageMessageRelay::Detach() {
    // Declared before the lock, so the dropped messages are freed after the lock is released.
    std::vector<platform::PageMessage> dropped;
    const std::lock_guard lock(m_mutex);
    m_page = nullptr;
    dropped.swap(m_queue);
}

}  // namespace ui
