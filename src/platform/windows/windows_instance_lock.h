#pragma once

#include <string>

#include "platform/instance_lock.h"

namespace platform {

// The lock as a named mutex in the global namespace, so that every session of the machine sees
// it: whoever made it first holds it for as long as a handle to it stays open, and the system
// closes that handle when the process ends, however it ends.
// Threads: one owning thread; owns its mutex handle, closed when the object is destroyed.
class WindowsInstanceLock : public InstanceLock {
public:
    explicit WindowsInstanceLock(std::string name = SetupName());
    ~WindowsInstanceLock() override;

    WindowsInstanceLock(const WindowsInstanceLock&) = delete;
    WindowsInstanceLock& operator=(const WindowsInstanceLock&) = delete;

    InstanceLockResult TryAcquire() override;

    // "Global\{GUID}", the GUID the setup's lock has on every platform, followed by a digest of
    // QUARN_PLATFORM_ROOT when that is set, so a setup kept away from the machine's state also
    // stays out of the machine's lock.
    static std::string SetupName();

private:
    const std::string m_name;
    void* m_mutex = nullptr;
};

}  // namespace platform
