#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "packages/block_digests.h"
#include "packages/read_buffers.h"
#include "packages/sha256.h"

namespace packages {

// Checks the files an installation writes against their signed block digests, from the very
// bytes written, on threads of its own. Every block stands alone, so any block goes to any thread:
// a large file is checked by all of them at once instead of at the speed of one, which is several
// times slower than a write to the page cache and would otherwise decide how fast an installation
// goes.
// The blocks go to the threads in batches, as one wake-up of a thread costs about as much as
// hashing a small file. With no threads, the installing thread hashes each batch itself.
// Threads: Begin, Add, End, Mismatch and Finish from one thread, the installing one. Borrows the
// buffers, which must outlive it; owns its threads, which it stops and joins when it goes.
class DigestWorkers {
public:
    // A batch is posted at the latest once its bytes lie in this many buffers: what the installing
    // thread holds back must leave the reader buffers to read into, however small the files and
    // however large their headers.
    static constexpr std::size_t kBatchBuffers = 2;
    // How many buffers a block of blockBytes lies in at most, wherever it starts.
    static std::size_t BlockBuffers(std::uint64_t blockBytes);

    DigestWorkers(ReadBuffers& buffers, std::size_t threads);
    ~DigestWorkers();
    DigestWorkers(const DigestWorkers&) = delete;
    DigestWorkers& operator=(const DigestWorkers&) = delete;

    // The next file, of size bytes, whose blocks must have the expected digests (borrowed until
    // End); path names it in a mismatch.
    void Begin(const std::string& path, std::uint64_t size, const BlockDigests& expected);
    // Bytes of the file at offset; a gap since the last ones is a hole and counts as zeros. Bytes
    // in one of the buffers are held there until hashed; any others are copied into one first.
    // Bytes before the last ones or past the file's size make the file differ.
    void Add(const void* data, std::size_t size, std::uint64_t offset);
    // The file ends; what remains to its size is a hole.
    void End();

    // The path of a file whose digests are known to differ, the first in the order begun of those
    // known; nullopt while none is.
    std::optional<std::string> Mismatch() const;
    // Waits until every file begun has been hashed; then the first file that differs, if any.
    std::optional<std::string> Finish();

private:
    // Bytes held in a buffer until hashed, or, with no buffer, size zeros.
    struct Piece {
        ReadBuffers::Buffer* buffer = nullptr;
        const char* data = nullptr;
        std::uint64_t size = 0;
    };
    struct Block {
        std::size_t file = 0;  // in the order begun, from 0
        Sha256Digest expected{};
        std::vector<Piece> pieces;
        std::uint64_t bytes = 0;
    };
    using Batch = std::vector<Block>;

    void AddZeros(std::uint64_t size);
    void AddHeld(const char* data, std::size_t size);
    void AddCopied(const char* data, std::size_t size);
    void AddPiece(ReadBuffers::Buffer* buffer, const char* data, std::uint64_t size);
    void EndBlock();
    void OpenBlock();
    void Flush();
    void Check(Batch& batch, Sha256& digest);
    void Differs(std::size_t file);
    void Run();
    void Release(Block& block);

    ReadBuffers& m_buffers;
    std::vector<std::thread> m_threads;

    // The installing thread's: the files begun, the one being added and its block under way,
    // the buffer bytes are copied into, and the batch not posted yet.
    std::vector<std::string> m_paths;
    const BlockDigests* m_expected = nullptr;
    std::uint64_t m_size = 0;
    std::uint64_t m_end = 0;  // how far the file's bytes have been added, holes included
    bool m_fileDiffers = false;
    bool m_blockOpen = false;
    std::uint64_t m_blockIndex = 0;
    std::uint64_t m_blockEnd = 0;
    Block m_block;
    ReadBuffers::Buffer* m_copy = nullptr;
    std::size_t m_copyUsed = 0;
    Batch m_batch;
    std::uint64_t m_batchBytes = 0;
    std::size_t m_batchBuffers = 0;  // how many times the batch's pieces move to another buffer
    const ReadBuffers::Buffer* m_lastBuffer = nullptr;
    Sha256 m_inline;  // with no threads

    mutable std::mutex m_lock;
    std::condition_variable m_posted;
    std::condition_variable m_idle;
    std::deque<Batch> m_queue;              // guarded by m_lock
    bool m_stopping = false;                // guarded by m_lock
    std::size_t m_outstanding = 0;          // batches posted and not done; guarded by m_lock
    std::size_t m_running = 0;              // threads not waiting for a batch; guarded by m_lock
    std::optional<std::size_t> m_mismatch;  // the first file known to differ; guarded by m_lock
};

}  // namespace packages
