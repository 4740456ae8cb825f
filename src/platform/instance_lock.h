#pragma once

namespace platform {

enum class InstanceLockResult {
    Acquired,       // this process holds the lock now
    HeldElsewhere,  // another process holds it
    Failed,         // the system would not say; nothing is held
};

// The lock that lets one setup at a time run on the machine. Once acquired it is held until the
// object is destroyed or its process ends, however it ends.
// Threads: one owning thread; the implementation owns whatever holds the lock.
class InstanceLock {
public:
    virtual ~InstanceLock() = default;

    // Takes the lock without waiting; Acquired again when this object already holds it.
    virtual InstanceLockResult TryAcquire() = 0;
};

}  // namespace platform
