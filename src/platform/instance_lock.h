#pragma once

namespace platform {

enum class InstanceLockResult {
    Acquired,       // this process holds the lock now
    HeldElsewhere,  // another process holds it
    Failed,         // the system would not say; nothing is held
};

// The lock that lets one setup at a time run on the machine.
// Threads: owned and used by one thread; a lock once acquired is held until the object is destroyed
// or its process ends, however it ends.
class InstanceLock {
public:
    virtual ~InstanceLock() = default;

    // Takes the lock without waiting; Acquired again when this object already holds it.
    virtual InstanceLockResult TryAcquire() = 0;
};

}  // namespace platform
