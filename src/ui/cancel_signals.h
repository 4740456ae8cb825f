#pragma once

#include "ui/wait_handle.h"

namespace ui {

// Turns SIGINT, SIGTERM and SIGHUP into bytes on a pipe, so that the main thread decides what an
// interrupt does, with locks and the log at hand, instead of a signal handler. The handlers do
// nothing but write one byte. The previous handlers come back when the object ends. One object per
// process. On the Windows console the same holds for Ctrl-C, Ctrl-Break, a closing console, a
// logoff and a shutdown, through a console control handler that sets an event.
// Threads: main thread only, its handlers on any thread; owns both ends of its pipe (its event).
class CancelSignals {
public:
    CancelSignals();  // throws std::system_error, or std::logic_error when one already exists
    ~CancelSignals();

    CancelSignals(const CancelSignals&) = delete;
    CancelSignals& operator=(const CancelSignals&) = delete;

    // Ready once a signal has arrived and until Take.
    WaitHandle Ready() const { return m_ready; }
    // Whether a signal arrived since the last call.
    bool Take() const;

private:
    WaitHandle m_ready{};
};

}  // namespace ui
