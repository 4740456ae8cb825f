#pragma once

#include <chrono>
#include <functional>

#include "platform/instance_lock.h"

namespace ui {

enum class LockWait {
    Acquired,       // this process holds the lock now
    HeldElsewhere,  // another setup still held it when the time was up
    Cancelled,      // SIGINT, SIGTERM or SIGHUP ended the wait; nothing is held
    Failed,         // the system would not say; nothing is held
};

// Takes the setup's lock, waiting up to limit for another setup to let go of it; with a limit of
// 0 it does not wait at all. waiting is called once, when a wait begins. While it waits, the
// cancel signals end the wait instead of the process.
// Threads: the main thread, while no CancelSignals exists.
LockWait AcquireWaiting(platform::InstanceLock& lock, std::chrono::seconds limit,
                        const std::function<void()>& waiting);

}  // namespace ui
