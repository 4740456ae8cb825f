#pragma once

#include "ui/wait_handle.h"

namespace ui {

// A flag one thread raises and the main thread waits for beside others (WaitForAny): ready from
// Raise until Lower. Raising a raised flag changes nothing.
// Threads: Raise from any thread, Lower and Handle from the waiting one; owns its handle.
class ReadyEvent {
public:
    ReadyEvent();  // throws std::system_error when the system cannot make one
    ~ReadyEvent();

    ReadyEvent(const ReadyEvent&) = delete;
    ReadyEvent& operator=(const ReadyEvent&) = delete;

    void Raise() const;
    void Lower() const;
    WaitHandle Handle() const { return m_handle; }

private:
    const WaitHandle m_handle;
};

}  // namespace ui
