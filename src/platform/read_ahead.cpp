#include "platform/read_ahead.h"

#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// Enough that the installing thread never waits for a read of the page cache, few enough to
// leave the pool to the installation.
constexpr std::size_t kAhead = 4;

ssize_t ReadAt(int fd, char* bytes, off_t offset) {
    ssize_t got = 0;
    do {
        got = pread(fd, bytes, ReadBuffers::kBufferSize, offset);
    } while (got < 0 && errno == EINTR);
    return got;
}

}  // namespace

ReadAhead::ReadAhead(int fd, ReadBuffers& buffers) : m_fd(fd), m_buffers(buffers), m_thread([this] { Run(); }) {}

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
    {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return !m_read.empty(); });
        next = m_read.front();
        // The end, or a failed read, stays for whoever asks again.
        if (next.size > 0) m_read.pop_front();
    }
    m_changed.notify_all();
    return next;
}

bool ReadAhead::Wanted() {
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] { return m_stopping || m_read.size() < kAhead; });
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
        {
            const std::lock_guard lock(m_lock);
            m_read.push_back({buffer, got < 0 ? -1 : got});
        }
        m_changed.notify_all();
        if (got <= 0) return;
        offset += got;
    }
}

}  // namespace platform
