#include "packages/read_ahead.h"

#include <unistd.h>

#include <cerrno>

namespace packages {
namespace {

// Once it has read kMostHeld ahead, it waits until the installing thread has taken the buffers
// back down to this many. The installing thread wakes it only then, and never when it does not
// wait: each wake-up is a system call of the installing thread's, and on a virtual machine a dear
// one.
constexpr std::size_t kRefillAt = 1;

ssize_t ReadAt(int fd, char* bytes, off_t offset) {
    ssize_t got = 0;
    do {
        got = pread(fd, bytes, ReadBuffers::kBufferSize, offset);
    } while (got < 0 && errno == EINTR);
    return got;
}

}  // namespace

ReadAhead::ReadAhead(int fd, ReadBuffers& buffers)
    : m_fd(fd), m_buffers(buffers), m_thread([this] { Run(); }) {}

ReadAhead::~ReadAhead() {
    {
        const std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
    for (const Chunk& chunk : m_read) m_buffers.Release(chunk.buffer);
}

ReadAhead::Chunk ReadAhead::Next() {
    Chunk next;
    bool wake = false;
    {
        std::unique_lock lock(m_lock);
        if (m_read.empty()) {
            m_takerWaits = true;
            m_changed.wait(lock, [this] { return !m_read.empty(); });
            m_takerWaits = false;
        }
        next = m_read.front();
        // The end, or a failed read, stays for whoever asks again.
        if (next.size > 0) m_read.pop_front();
        wake = m_readerWaits && m_read.size() <= kRefillAt;
    }
    if (wake) m_changed.notify_all();
    return next;
}

bool ReadAhead::Wanted() {
    std::unique_lock lock(m_lock);
    if (!m_stopping && m_read.size() >= kMostHeld) {
        m_readerWaits = true;
        m_changed.wait(lock, [this] { return m_stopping || m_read.size() <= kRefillAt; });
        m_readerWaits = false;
    }
    return !m_stopping;
}

void ReadAhead::Run() {
    for (off_t offset = 0; Wanted();) {
        ReadBuffers::Buffer* buffer = m_buffers.Take();
        const ssize_t got = ReadAt(m_fd, ReadBuffers::Bytes(buffer), offset);
        if (got <= 0) {
            m_buffers.Release(buffer);
            buffer = nullptr;
        }
        bool wake = false;
        {
            const std::lock_guard lock(m_lock);
            m_read.push_back({buffer, got < 0 ? -1 : got});
            wake = m_takerWaits;
        }
        if (wake) m_changed.notify_all();
        if (got <= 0) return;
        offset += got;
    }
}

}  // namespace packages
