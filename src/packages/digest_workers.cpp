#include "packages/digest_workers.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace packages {
namespace {

// A batch is posted once it holds this many bytes or blocks, whichever comes first: large enough
// that posting is rare next to hashing, small enough that every thread gets work.
constexpr std::uint64_t kBatchBytes = 256 << 10;
constexpr std::size_t kBatchBlocks = 64;
// ...or once its bytes lie in kBatchBuffers buffers.

}  // namespace

std::size_t DigestWorkers::BlockBuffers(std::uint64_t blockBytes) {
    return static_cast<std::size_t>(
        (blockBytes + ReadBuffers::kBufferSize - 2) / ReadBuffers::kBufferSize + 1);
}

DigestWorkers::DigestWorkers(ReadBuffers& buffers, std::size_t threads)
    : m_buffers(buffers), m_running(threads) {
    for (std::size_t i = 0; i < threads; ++i) m_threads.emplace_back([this] { Run(); });
}

DigestWorkers::~DigestWorkers() {
    {
        const std::lock_guard lock(m_lock);
        m_stopping = true;
    }
    m_posted.notify_all();
    for (std::thread& thread : m_threads) thread.join();
    // What a stopped installation left unhashed lets go of its buffers all the same.
    for (Batch& batch : m_queue) {
        for (Block& block : batch) Release(block);
    }
    for (Block& block : m_batch) Release(block);
    Release(m_block);
    m_buffers.Release(m_copy);
}

void DigestWorkers::Begin(const std::string& path, std::uint64_t size,
                          const BlockDigests& expected) {
    m_paths.push_back(path);
    m_expected = &expected;
    m_size = size;
    m_end = 0;
    m_fileDiffers = expected.blocks.size() != BlockCount(size, expected.blockSize);
    m_blockIndex = 0;
    // A file begun before the last one ended lets go of the last one's bytes.
    Release(m_block);
    OpenBlock();
}

void DigestWorkers::Add(const void* data, std::size_t size, std::uint64_t offset) {
    if (offset < m_end || offset > m_size || size > m_size - offset) {
        m_fileDiffers = true;
        return;
    }
    AddZeros(offset - m_end);
    const auto* bytes = static_cast<const char*>(data);
    // Each block's part of the bytes is held on its own, as the blocks may be hashed apart.
    while (size > 0) {
        const std::size_t part =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, m_blockEnd - m_end));
        AddHeld(bytes, part);
        bytes += part;
        size -= part;
    }
}

void DigestWorkers::End() {
    AddZeros(m_size - m_end);
    // Only an empty file has a block still open: no byte has ended it.
    if (m_blockOpen) EndBlock();
    if (m_fileDiffers) Differs(m_paths.size() - 1);
}

std::optional<std::string> DigestWorkers::Mismatch() const {
    const std::lock_guard lock(m_lock);
    if (!m_mismatch) return std::nullopt;
    return m_paths[*m_mismatch];
}

std::optional<std::string> DigestWorkers::Finish() {
    Flush();
    {
        std::unique_lock lock(m_lock);
        m_idle.wait(lock, [this] { return m_outstanding == 0; });
    }
    return Mismatch();
}

void DigestWorkers::AddZeros(std::uint64_t size) {
    while (size > 0) {
        const std::uint64_t part = std::min(size, m_blockEnd - m_end);
        AddPiece(nullptr, nullptr, part);
        size -= part;
    }
}

void DigestWorkers::AddHeld(const char* data, std::size_t size) {
    if (ReadBuffers::Buffer* held = m_buffers.Hold(data, size)) {
        AddPiece(held, data, size);
    } else {
        AddCopied(data, size);
    }
}

// Bytes outside the buffers (a decompressor's own, say) are gone once the next are read. They are
// packed one after another, so that small pieces do not take a buffer each.
void DigestWorkers::AddCopied(const char* data, std::size_t size) {
    while (size > 0) {
        if (m_copy == nullptr || m_copyUsed == ReadBuffers::kBufferSize) {
            m_buffers.Release(m_copy);
            m_copy = m_buffers.Take();
            m_copyUsed = 0;
        }
        const std::size_t part = std::min(size, ReadBuffers::kBufferSize - m_copyUsed);
        char* const at = ReadBuffers::Bytes(m_copy) + m_copyUsed;
        std::memcpy(at, data, part);
        m_copyUsed += part;
        AddPiece(m_buffers.Hold(at, part), at, part);
        data += part;
        size -= part;
    }
}

void DigestWorkers::AddPiece(ReadBuffers::Buffer* buffer, const char* data, std::uint64_t size) {
    if (buffer != nullptr && buffer != m_lastBuffer) {
        m_lastBuffer = buffer;
        ++m_batchBuffers;
    }
    m_block.pieces.push_back({buffer, data, size});
    m_block.bytes += size;
    m_end += size;
    if (m_end == m_blockEnd) EndBlock();
}

void DigestWorkers::EndBlock() {
    m_blockOpen = false;
    if (m_blockIndex < m_expected->blocks.size()) {
        m_block.expected = m_expected->blocks[m_blockIndex];
    } else {
        m_fileDiffers = true;
    }
    m_batchBytes += m_block.bytes;
    m_batch.push_back(std::exchange(m_block, Block{}));
    if (m_batchBytes >= kBatchBytes || m_batch.size() >= kBatchBlocks ||
        m_batchBuffers >= kBatchBuffers)
        Flush();
    if (m_end == m_size) return;
    ++m_blockIndex;
    OpenBlock();
}

void DigestWorkers::OpenBlock() {
    m_block = Block{m_paths.size() - 1, {}, {}, 0};
    const std::uint64_t blockSize = m_expected->blockSize == 0
                                        ? std::numeric_limits<std::uint64_t>::max()
                                        : m_expected->blockSize;
    m_blockEnd = m_end + std::min(m_size - m_end, blockSize);
    m_blockOpen = true;
}

void DigestWorkers::Flush() {
    m_batchBytes = 0;
    m_batchBuffers = 0;
    m_lastBuffer = nullptr;
    if (m_batch.empty()) return;
    if (m_threads.empty()) {
        Check(m_batch, m_inline);
        m_batch.clear();
        return;
    }
    bool wake = false;
    {
        const std::lock_guard lock(m_lock);
        ++m_outstanding;
        m_queue.push_back(std::move(m_batch));
        // A thread still hashing takes the batch when it is done; waking another for it costs
        // the installing thread a system call, and on a virtual machine a dear one.
        wake = m_queue.size() > m_running;
    }
    if (wake) m_posted.notify_one();
    m_batch = Batch();
}

void DigestWorkers::Check(Batch& batch, Sha256& digest) {
    for (Block& block : batch) {
        for (const Piece& piece : block.pieces) {
            if (piece.buffer != nullptr) {
                digest.Add(piece.data, static_cast<std::size_t>(piece.size));
            } else {
                digest.AddZeros(piece.size);
            }
        }
        Release(block);
        if (digest.Finish() != block.expected) Differs(block.file);
    }
}

void DigestWorkers::Differs(std::size_t file) {
    const std::lock_guard lock(m_lock);
    if (!m_mismatch || file < *m_mismatch) m_mismatch = file;
}

void DigestWorkers::Run() {
    Sha256 digest;
    for (;;) {
        Batch batch;
        {
            std::unique_lock lock(m_lock);
            if (!m_stopping && m_queue.empty()) {
                --m_running;
                m_posted.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
                ++m_running;
            }
            if (m_stopping) return;
            batch = std::move(m_queue.front());
            m_queue.pop_front();
        }
        Check(batch, digest);
        bool idle = false;
        {
            const std::lock_guard lock(m_lock);
            idle = --m_outstanding == 0;
        }
        if (idle) m_idle.notify_all();
    }
}

void DigestWorkers::Release(Block& block) {
    for (Piece& piece : block.pieces) {
        m_buffers.Release(piece.buffer);
        piece.buffer = nullptr;
    }
}

}  // namespace packages
