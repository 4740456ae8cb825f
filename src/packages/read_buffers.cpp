#include "packages/read_buffers.h"

#include <sys/mman.h>

#include <cstdint>

namespace packages {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

}  // namespace

struct ReadBuffers::Buffer {
    char* bytes = nullptr;  // in the pool's mapping, or owned below
    std::unique_ptr<char[]> owned;
    int holds = 0;  // guarded by the pool's lock
};

ReadBuffers::ReadBuffers(std::size_t maxBuffers) : m_maxBuffers(maxBuffers == 0 ? 1 : maxBuffers) {
    // Only reserved: a page is given memory when a buffer first touches it.
    m_mappingSize = m_maxBuffers * kBufferSize + kHugePage;
    void* mapping = mmap(nullptr, m_mappingSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) return;
    m_mapping = mapping;
    m_room = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(mapping) + kHugePage - 1) &
                                     ~(kHugePage - 1));
    // A kernel without huge pages, or with them off, gives small ones: slower, never wrong.
    madvise(m_room, m_maxBuffers * kBufferSize, MADV_HUGEPAGE);
}

ReadBuffers::~ReadBuffers() {
    m_buffers.clear();
    if (m_mapping != nullptr) munmap(m_mapping, m_mappingSize);
}

// The next buffer's bytes: the next part of the mapping, or the heap's without one.
std::unique_ptr<ReadBuffers::Buffer> ReadBuffers::NewBuffer() const {
    auto buffer = std::make_unique<Buffer>();
    if (m_room != nullptr) {
        buffer->bytes = m_room + m_buffers.size() * kBufferSize;
    } else {
        buffer->owned = std::make_unique_for_overwrite<char[]>(kBufferSize);
        buffer->bytes = buffer->owned.get();
    }
    return buffer;
}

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
            m_buffers.push_back(NewBuffer());
            m_buffers.back()->holds = 1;
            return m_buffers.back().get();
        }
        m_released.wait(lock);
    }
}

ReadBuffers::Buffer* ReadBuffers::Hold(const void* data, std::size_t size) {
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::lock_guard lock(m_lock);
    for (const auto& buffer : m_buffers) {
        const auto bytes = reinterpret_cast<std::uintptr_t>(buffer->bytes);
        if (buffer->holds > 0 && start >= bytes && size <= kBufferSize &&
            start - bytes <= kBufferSize - size) {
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
        if (--buffer->holds > 0) return;
    }
    m_released.notify_one();
}

char* ReadBuffers::Bytes(Buffer* buffer) {
    return buffer->bytes;
}

}  // namespace packages
