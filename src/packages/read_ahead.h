#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "packages/read_buffers.h"

namespace packages {

// Reads a file from its start into buffers of the pool, a few buffers ahead, on a thread of its
// own. The digest threads read every buffer of a signed package; the installing thread, copying
// the next bytes into buffers the other cores had just read, paid for that as much as for all the
// hashing. Read here, the bytes reach the installing thread only to be written.
// Since the thread holds no more than a few buffers, the pool always has one for it to read into
// while the installation holds no more than the rest.
// Threads: Next and the destructor from one thread, the taking one; the reading thread is its own.
// Borrows the descriptor and the pool, which must outlive it; owns its thread, which it stops and
// joins when it goes, letting go of the buffers read and not taken.
class ReadAhead {
public:
    // How many buffers it holds at most, read and being read: enough that the installing thread
    // seldom waits for a read of the page cache, few enough to leave the pool to the installation.
    static constexpr std::size_t kMostHeld = 2;

    ReadAhead(int fd, ReadBuffers& buffers);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The file's next buffer, held for the one who takes it, and how many bytes it holds: 0 at
    // the end of the file (with no buffer), -1 when the file cannot be read.
    struct Chunk {
        ReadBuffers::Buffer* buffer = nullptr;
        ssize_t size = 0;
    };
    Chunk Next();

private:
    void Run();
    bool Wanted();

    const int m_fd;
    ReadBuffers& m_buffers;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Chunk> m_read;  // guarded by m_lock
    bool m_stopping = false;   // guarded by m_lock
    // Who waits for the other, so that neither wakes a thread that does not wait; guarded by
    // m_lock.
    bool m_readerWaits = false;
    bool m_takerWaits = false;
    std::thread m_thread;
};

}  // namespace packages
