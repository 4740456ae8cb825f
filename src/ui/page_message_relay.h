#pragma once

#include <mutex>
#include <vector>

#include <QEvent>

#include "platform/message_target.h"

class QObject;

namespace ui {

// The progress page as the engine's MessageTarget. Messages wait in a queue of the relay's own, and
// a posted QEvent wakes the page for everything queued since its last wake: a download posting its
// progress thousands of times a second costs the event loop one event per batch, and the hand-over
// is a lock of ours, which thread checkers see, instead of one inside Qt, which they do not.
// Once the page detaches, posts are refused and their texts freed by the poster: a QEvent posted to
// a deleted object would be delivered to freed memory.
// Threads: Post from any thread; Take and Detach on the page's thread.
class PageMessageRelay : public platform::MessageTarget {
public:
    explicit PageMessageRelay(QObject* page);

    bool Post(platform::PageMessage message) override;

    // Every message queued so far, in the order they were posted.
    std::vector<platform::PageMessage> Take();
    // The page is going: refuses every later post and frees what is queued.
    void Detach();

    // The type of the page's wake event.
    static QEvent::Type WakeEvent();

private:
    std::mutex m_mutex;
    QObject* m_page;
    std::vector<platform::PageMessage> m_queue;
    bool m_wakePosted = false;
};

}  // namespace ui
