#pragma once

#include <string>

#include "platform/instance_lock.h"

namespace platform {

// The lock as an abstract Unix socket bound to a fixed name: it leaves no file behind, and the
// kernel lets go of the name the moment the holding process ends, even when it is killed.
// Threads: one owning thread; owns its socket, closed when the object is destroyed.
class LinuxInstanceLock : public InstanceLock {
public:
    explicit LinuxInstanceLock(std::string name = SetupName());
    ~LinuxInstanceLock() override;

    LinuxInstanceLock(const LinuxInstanceLock&) = delete;
    LinuxInstanceLock& operator=(const LinuxInstanceLock&) = delete;

    InstanceLockResult TryAcquire() override;

    // The setup's name: "quarn-setup-{GUID}", followed by a digest of QUARN_PLATFORM_ROOT when that
    // is set, so a setup kept away from the machine's state also stays out of the machine's lock.
    static std::string SetupName();

private:
    const std::string m_name;
    int m_socket = -1;
};

}  // namespace platform
