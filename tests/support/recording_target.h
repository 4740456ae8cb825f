#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/message_target.h"

// A progress page that records what it is posted. Close() makes it behave like a page that is gone.
// Threads: Post may come from any number of threads; the readers take a copy under the same lock.
class RecordingTarget : public platform::MessageTarget {
public:
    bool Post(platform::PageMessage message) override {
        const std::lock_guard lock(m_mutex);
        if (m_closed) return false;
        m_messages.push_back(std::move(message));
        m_posted.notify_all();
        return true;
    }

    void Close() {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
    }

    std::vector<platform::PageMessage> Messages() const {
        const std::lock_guard lock(m_mutex);
        return m_messages;
    }

    // The texts of every message with this id, in arrival order.
    std::vector<std::string> Texts(std::uint32_t id) const {
        std::vector<std::string> texts;
        for (const auto& message : Messages()) {
            if (message.id == id) texts.push_back(message.text);
        }
        return texts;
    }

    // Waits until a message with this id has arrived; false when none came in time.
    bool WaitFor(std::uint32_t id, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        std::unique_lock lock(m_mutex);
        return m_posted.wait_for(lock, timeout, [&] {
            for (const auto& message : m_messages) {
                if (message.id == id) return true;
            }
            return false;
        });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_posted;
    std::vector<platform::PageMessage> m_messages;
    bool m_closed = false;
};
