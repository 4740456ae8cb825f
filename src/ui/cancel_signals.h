#pragma once

#include <csignal>

namespace ui {

// Turns SIGINT, SIGTERM and SIGHUP into bytes on a pipe, so that the main thread decides what an
// interrupt does, with locks and the log at hand, instead of a signal handler. The handlers do
// nothing but write one byte. The previous handlers come back when the object ends. One object per
// process. Threads: main thread only, its handlers on any thread; owns both ends of its pipe.
class CancelSignals {
public:
    CancelSignals();  // throws std::system_error, or std::logic_error when one already exists
    ~CancelSignals();

    CancelSignals(const CancelSignals&) = delete;
    CancelSignals& operator=(const CancelSignals&) = delete;

    // Readable once a signal has arrived and until Take.
    int Fd() const { return m_read; }
    // Whether a signal arrived since the last call.
    bool Take() const;

private:
    int m_read = -1;
    int m_write = -1;
    struct sigaction m_previousInterrupt {};
    struct sigaction m_previousTerminate {};
    struct sigaction m_previousHangUp {};
};

}  // namespace ui
