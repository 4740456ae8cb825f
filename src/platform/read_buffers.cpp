/*
 * Runs a pool of 1 MiB buffers whose holds are counted under one lock. Take reuses a buffer with
 * no holds, or makes another up to the cap, and otherwise waits. Hold adds one to the held buffer
 * containing a range, and Release drops one, waking a taker when it reaches zero.
 */
#include "platform/read_buffers.h"

#include <cstdint>

namespace platform {

struct ReadBuffers::Buffer {
    std::unique_ptr<char[]> bytes = std::make_unique_for_overwrite<char[]>(kBufferSize);
    int holds = 0;  // guarded by the pool's lock
};

// Zero becomes one, so that Take can always get a buffer in the end.
ReadBuffers::ReadBuffers(std::size_t maxBuffers) : m_maxBuffers(maxBuffers == 0 ? 1 : maxBuffers) {}

ReadBuffers::~ReadBuffers() = default;

ReadBuffers::Buffer* ReadBuffers::Take() {
    std::unique_lock lock(m_lock);
    for (;;) {
        for (const auto& buffer : m_buffers) {
            if (buffer->holds == 0) {
                buffer->holds = 1;
                return buffer.get();
            }
        }
        if (m_buffers.size() < m_maxBuffers) {
            m_buffers.push_back(std::make_unique<Buffer>());
            m_buffers.back()->holds = 1;
            return m_buffers.back().get();
        }
        // After waking, the scan runs again, since another taker may have claimed the freed
        // buffer.
        m_released.wait(lock);
    }
}

ReadBuffers::Buffer* ReadBuffers::Hold(const void* data, std::size_t size) {
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::lock_guard lock(m_lock);
    for (const auto& buffer : m_buffers) {
        const auto bytes = reinterpret_cast<std::uintptr_t>(buffer->bytes.get());
        // Subtraction avoids overflow. For example, with start at offset 1048000, size 576 fits
        // (1048000 <= 1048576 - 576), while 577 does not.
        if (buffer->holds > 0 && start >= bytes && size <= kBufferSize && start - bytes <= kBufferSize - size) {
            ++buffer->holds;
            return buffer.get();
        }
    }
    return nullptr;
}

void ReadBuffers::Release(Buffer* buffer) {
    if (buffer == nullptr) return;
    {
        const std::lock_guard lock(m_lock);
        // Only a buffer whose holds fall to zero wakes a taker.
        if (--buffer->holds > 0) return;
    }
    m_released.notify_one();
}

char* ReadBuffers::Bytes(Buffer* buffer) {
    return buffer->bytes.get();
}

}  // namespace platform
