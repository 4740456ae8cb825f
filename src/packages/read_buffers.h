#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

namespace packages {

// The buffers a package is read into, each kept until everyone holding it lets go: the archive
// library while it reads from it, and each digest worker until it has hashed the bytes it was
// handed from it. So the bytes written are hashed where they lie, without a copy.
// The buffers lie in one mapping, in huge pages where the kernel gives them: memory touched for
// the first time costs a fault per page, and on a virtual machine the faults of a few dozen
// buffers in small pages took a fifth of a signed installation's time.
// Threads: any thread may take, hold and release at once. Owns the buffers; destroy it only once
// nothing holds one.
class ReadBuffers {
public:
    static constexpr std::size_t kBufferSize = std::size_t{256} << 10;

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
    std::unique_ptr<Buffer> NewBuffer() const;  // with m_lock held

    const std::size_t m_maxBuffers;
    // Room for every buffer, aligned to huge pages; null when it could not be mapped, and the
    // buffers then come from the heap.
    void* m_mapping = nullptr;
    std::size_t m_mappingSize = 0;
    char* m_room = nullptr;
    std::mutex m_lock;
    std::condition_variable m_released;
    std::deque<std::unique_ptr<Buffer>> m_buffers;  // guarded by m_lock
};

}  // namespace packages
