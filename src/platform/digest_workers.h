#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/read_buffers.h"
#include "platform/sha256.h"

namespace platform {

// Takes the digests of the files an installation writes, on threads of its own, from the very
// bytes written. One file's bytes are hashed in order by one thread, but different files by
// different threads at once, so that hashing a large file goes on while the next ones are copied:
// a digest is about five times slower than a write to the page cache, and would otherwise decide
// how fast an installation goes.
// The work goes to the threads in batches of several files or blocks, as one wake-up of a thread
// costs about as much as hashing a small file.
// Threads: Begin, Add, End, Mismatch and Finish from one thread, the installing one. Borrows the
// buffers, which must outlive it; owns its threads, which it stops and joins when it goes.
class DigestWorkers {
public:
    DigestWorkers(ReadBuffers& buffers, std::size_t threads);
    ~DigestWorkers();
    DigestWorkers(const DigestWorkers&) = delete;
    DigestWorkers& operator=(const DigestWorkers&) = delete;

    // The next file, of size bytes, whose digest must be expected; path names it in a mismatch.
    void Begin(const std::string& path, std::uint64_t size, const Sha256Digest& expected);
    // Bytes of the file at offset; a gap since the last ones is a hole and counts as zeros. Bytes
    // in one of the buffers are held there until hashed; any others are copied into one first.
    void Add(const void* data, std::size_t size, std::uint64_t offset);
    // The file ends; what remains to its size is a hole.
    void End();

    // The path of a file whose digest is known to differ; nullopt while none is.
    std::optional<std::string> Mismatch() const;
    // Waits until every file begun has been hashed; then the same as Mismatch.
    std::optional<std::string> Finish();

private:
    struct Task;
    struct Worker;

    using Batch = std::vector<Task>;

    void Queue(Task task);
    void Flush();
    Worker* LeastBusy() const;
    void Run(Worker& worker);
    void Perform(Worker& worker, Task& task);
    void Done(std::uint64_t bytes, Worker& worker);

    ReadBuffers& m_buffers;
    std::vector<std::unique_ptr<Worker>> m_workers;
    // The installing thread's: the worker of the file begun last, the batch for it not posted yet
    // and its bytes, and how far that file's bytes have been handed on.
    Worker* m_current = nullptr;
    Batch m_batch;
    std::uint64_t m_batchBytes = 0;
    std::uint64_t m_end = 0;
    std::uint64_t m_size = 0;

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    std::size_t m_outstanding = 0;        // batches posted and not done; guarded by m_lock
    std::optional<std::string> m_mismatch;  // guarded by m_lock
};

}  // namespace platform
