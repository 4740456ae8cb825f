/*
 * Hashes the files an installation writes, on worker threads. Begin, Add and End turn each file
 * into tasks gathered in one unposted batch, which is posted to the current worker once it reaches
 * a mebibyte or at Finish. A worker is picked only when a file begins with the batch empty, so all
 * of one file's tasks reach one worker's FIFO queue in order. Workers hash each batch, release its
 * buffers and lower the outstanding count that Finish waits on; the first mismatching path is
 * kept.
 */
#include "platform/digest_workers.h"

#include <algorithm>
#include <cstring>

namespace platform {

struct DigestWorkers::Task {
    enum class Kind { Begin, Bytes, End } kind = Kind::Bytes;
    // The buffer the bytes lie in, given back once the task is performed or the workers stop.
    ReadBuffers::Buffer* buffer = nullptr;  // held until the task is done
    const char* data = nullptr;
    std::size_t size = 0;
    std::uint64_t zerosBefore = 0;
    std::string path;
    Sha256Digest expected{};
};

struct DigestWorkers::Worker {
    std::mutex lock;
    std::condition_variable posted;
    std::deque<Batch> batches;      // guarded by lock
    bool stopping = false;          // guarded by lock
    std::uint64_t queuedBytes = 0;  // guarded by lock: how far behind the worker is
    Sha256 digest;                  // the worker thread's
    std::string path;               // the worker thread's: the file it hashes
    Sha256Digest expected{};        // the worker thread's
    std::thread thread;
};

namespace {

// Large enough that posting is rare next to hashing, small enough that every thread gets work.
constexpr std::uint64_t kBatchBytes = 1 << 20;

}  // namespace

DigestWorkers::DigestWorkers(ReadBuffers& buffers, std::size_t threads) : m_buffers(buffers) {
    // At least one thread, so LeastBusy always has a worker. Each Worker is allocated on its own,
    // so the reference its thread captures stays valid as the vector grows.
    for (std::size_t i = 0; i < std::max<std::size_t>(threads, 1); ++i) {
        m_workers.push_back(std::make_unique<Worker>());
        Worker& worker = *m_workers.back();
        worker.thread = std::thread([this, &worker] { Run(worker); });
    }
}

DigestWorkers::~DigestWorkers() {
    for (const auto& worker : m_workers) {
        const std::lock_guard lock(worker->lock);
        worker->stopping = true;
    }
    for (const auto& worker : m_workers) {
        // A stopping worker returns without taking any further batch, even queued ones, so their
        // buffers are released here.
        worker->posted.notify_one();
        worker->thread.join();
        // What a stopped installation left unhashed lets go of its buffers all the same.
        for (Batch& batch : worker->batches) {
            for (Task& task : batch) m_buffers.Release(task.buffer);
        }
    }
    for (Task& task : m_batch) m_buffers.Release(task.buffer);
}

void DigestWorkers::Begin(const std::string& path, std::uint64_t size, const Sha256Digest& expected) {
    // A file goes to the least busy thread, unless it joins a batch already under way.
    if (m_batch.empty()) m_current = LeastBusy();
    m_end = 0;
    m_size = size;
    Task task;
    task.kind = Task::Kind::Begin;
    task.path = path;
    task.expected = expected;
    Queue(std::move(task));
}

void DigestWorkers::Add(const void* data, std::size_t size, std::uint64_t offset) {
    const auto* bytes = static_cast<const char*>(data);
    // A gap since the last bytes becomes zeros. With m_end at 4096, bytes at offset 8192 carry
    // 4096 zeros and move m_end to 8192 plus size. Bytes at or before m_end carry none.
    std::uint64_t zeros = offset > m_end ? offset - m_end : 0;
    m_end = offset + size;
    if (ReadBuffers::Buffer* held = m_buffers.Hold(data, size)) {
        Queue(Task{Task::Kind::Bytes, held, bytes, size, zeros, {}, {}});
        return;
    }
    // Bytes outside the buffers (a decompressor's own, say) are gone once the next are read.
    for (std::size_t done = 0; done < size;) {
        // Each piece fills at most one buffer, and only the first piece carries the zeros.
        const std::size_t part = std::min(size - done, ReadBuffers::kBufferSize);
        ReadBuffers::Buffer* copy = m_buffers.Take();
        std::memcpy(ReadBuffers::Bytes(copy), bytes + done, part);
        Queue(Task{Task::Kind::Bytes, copy, ReadBuffers::Bytes(copy), part, zeros, {}, {}});
        zeros = 0;
        done += part;
    }
}

void DigestWorkers::End() {
    Task task;
    task.kind = Task::Kind::End;
    // The hole up to the declared size: with size 10000 and bytes handed on up to 9000, the file
    // ends with 1000 zeros.
    task.zerosBefore = m_size > m_end ? m_size - m_end : 0;
    Queue(std::move(task));
}

std::optional<std::string> DigestWorkers::Mismatch() const {
    const std::lock_guard lock(m_lock);
    return m_mismatch;
}

std::optional<std::string> DigestWorkers::Finish() {
    Flush();
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] { return m_outstanding == 0; });
    return m_mismatch;
}

void DigestWorkers::Queue(Task task) {
    m_batchBytes += task.size + task.zerosBefore;
    m_batch.push_back(std::move(task));
    // Holes count toward the mebibyte, since hashing zeros takes time too.
    if (m_batchBytes >= kBatchBytes) Flush();
}

void DigestWorkers::Flush() {
    if (m_batch.empty()) return;
    {
        const std::lock_guard lock(m_lock);
        // Counted before the batch is posted, so a worker's Done cannot bring the count to zero
        // while this batch is still in flight.
        ++m_outstanding;
    }
    {
        const std::lock_guard lock(m_current->lock);
        m_current->queuedBytes += m_batchBytes;
        m_current->batches.push_back(std::move(m_batch));
    }
    m_current->posted.notify_one();
    m_batch = Batch();
    m_batchBytes = 0;
}

DigestWorkers::Worker* DigestWorkers::LeastBusy() const {
    Worker* least = m_workers.front().get();
    // Starting above any count picks the first worker unless a later one has strictly fewer queued
    // bytes, so ties go to the earliest.
    std::uint64_t leastBytes = UINT64_MAX;
    for (const auto& worker : m_workers) {
        const std::lock_guard lock(worker->lock);
        if (worker->queuedBytes < leastBytes) {
            leastBytes = worker->queuedBytes;
            least = worker.get();
        }
    }
    return least;
}

void DigestWorkers::Run(Worker& worker) {
    for (;;) {
        Batch batch;
        {
            std::unique_lock lock(worker.lock);
            worker.posted.wait(lock, [&] { return worker.stopping || !worker.batches.empty(); });
            if (worker.stopping) return;
            batch = std::move(worker.batches.front());
            worker.batches.pop_front();
        }
        std::uint64_t bytes = 0;
        for (Task& task : batch) {
            Perform(worker, task);
            m_buffers.Release(task.buffer);
            // This is the same sum Flush added to queuedBytes, so the two balance once every batch
            // is done.
            bytes += task.size + task.zerosBefore;
        }
        Done(bytes, worker);
    }
}
void DigestWorkers::Perform(Worker& worker, Task& task) {
    worker.digest.AddZeros(task.zerosBefore);
    switch (task.kind) {
        case Task::Kind::Begin:
            worker.digest.Reset();
            worker.path = std::move(task.path);
            worker.expected = task.expected;
            return;
        case Task::Kind::Bytes:
            worker.digest.Add(task.data, task.size);
            return;
        case Task::Kind::End: {
            const std::optional<Sha256Digest> digest = worker.digest.Finish();
            // A digest that cannot be had counts as a mismatch.
            if (digest && *digest == worker.expected) return;
            const std::lock_guard lock(m_lock);
            if (!m_mismatch) m_mismatch = worker.path;
            return;
        }
    }
}

void DigestWorkers::Done(std::uint64_t bytes, Worker& worker) {
    {
        const std::lock_guard lock(worker.lock);
        worker.queuedBytes -= bytes;
    }
    bool idle = false;
    {
        const std::lock_guard lock(m_lock);
        idle = --m_outstanding == 0;
    }
    // Notified only when the last outstanding batch completes, the one state Finish waits for.
    if (idle) m_changed.notify_all();
}

}  // namespace platform
