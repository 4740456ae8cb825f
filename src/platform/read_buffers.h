#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace platform {

// The buffers a package is read into, each kept until everyone holding it lets go: the archive
// library while it reads from it, and each digest worker until it has hashed the bytes it was
// handed from it. So the bytes written are hashed where they lie, without a copy.
// Threads: any thread may take, hold and release at once. Owns the buffers; destroy it only once
// nothing holds one.
class ReadBuffers {
public:
    static constexpr std::size_t kBufferSize = std::size_t{1} << 20;

    // At most maxBuffers are made; taking one more waits until one is released.
    explicit ReadBuffers(std::size_t maxBuffers);
    ~ReadBuffers();
    ReadBuffers(const ReadBuffers&) = delete;
    ReadBuffers& operator=(const ReadBuffers&) = delete;

    struct Buffer;

    // A buffer that nobody holds, now held once.
    Buffer* Take();
    // One more hold on the buffer that holds all of [data, data + size); null when none does.
    Buffer* Hold(const void* data, std::size_t size);
    void Release(Buffer* buffer);

    static char* Bytes(Buffer* buffer);

private:
    const std::size_t m_maxBuffers;
    std::mutex m_lock;
    std::condition_variable m_released;
    std::deque<std::unique_ptr<Buffer>> m_buffers;  // guarded by m_lock
};

}  // namespace platform
