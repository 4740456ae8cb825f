#include "ui/instance_lock_wait.h"

#include <algorithm>

#include "ui/cancel_signals.h"
#include "ui/wait_handle.h"

namespace ui {

namespace {

using Clock = std::chrono::steady_clock;

// How often a waiting setup looks again: the lock is a name the kernel frees when its holder
// ends, and nothing tells a waiter when that happens.
constexpr auto kLookAgain = std::chrono::milliseconds(200);

LockWait Judged(platform::InstanceLockResult result) {
    switch (result) {
        case platform::InstanceLockResult::Acquired:
            return LockWait::Acquired;
        case platform::InstanceLockResult::HeldElsewhere:
            return LockWait::HeldElsewhere;
        case platform::InstanceLockResult::Failed:
            break;
    }
    return LockWait::Failed;
}

// Sleeps until the next look or a signal, whichever comes first; true when a signal came.
bool SignalledWithin(const CancelSignals& signals, Clock::duration wait) {
    const auto milliseconds =
        std::chrono::ceil<std::chrono::milliseconds>(std::min<Clock::duration>(wait, kLookAgain));
    WaitForAny({signals.Ready()}, milliseconds);
    return signals.Take();
}

}  // namespace

LockWait AcquireWaiting(platform::InstanceLock& lock, std::chrono::seconds limit,
                        const std::function<void()>& waiting) {
    LockWait result = Judged(lock.TryAcquire());
    if (result != LockWait::HeldElsewhere || limit.count() <= 0) return result;
    const CancelSignals signals;
    waiting();
    const auto deadline = Clock::now() + limit;
    while (result == LockWait::HeldElsewhere) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) break;
        if (SignalledWithin(signals, left)) return LockWait::Cancelled;
        result = Judged(lock.TryAcquire());
    }
    return result;
}

}  // namespace ui
