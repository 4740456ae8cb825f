#include "platform/linux/linux_instance_lock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace platform {

namespace {

const char* const kSetupName = "quarn-setup-{6b2f0c8e-93d4-4a71-b5e2-0f7c19d84a36}";

// FNV-1a: stable across builds and processes, which the standard library's hash does not promise.
std::uint64_t Digest(const char* text) {
    std::uint64_t digest = 14695981039346656037ull;
    for (const char* byte = text; *byte != '\0'; ++byte) {
        digest ^= static_cast<unsigned char>(*byte);
        digest *= 1099511628211ull;
    }
    return digest;
}

// The address of an abstract name: a leading zero byte, then the name without a terminator.
bool AbstractAddress(const std::string& name, sockaddr_un& address, socklen_t& length) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    if (name.empty() || name.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return true;
}

}  // namespace

LinuxInstanceLock::LinuxInstanceLock(std::string name) : m_name(std::move(name)) {}

LinuxInstanceLock::~LinuxInstanceLock() {
    if (m_socket >= 0) close(m_socket);
}

InstanceLockResult LinuxInstanceLock::TryAcquire() {
    if (m_socket >= 0) return InstanceLockResult::Acquired;
    sockaddr_un address;
    socklen_t length = 0;
    if (!AbstractAddress(m_name, address, length)) return InstanceLockResult::Failed;
    // Close-on-exec: a program the setup starts must not go on holding the lock after it ends.
    const int handle = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (handle < 0) return InstanceLockResult::Failed;
    if (bind(handle, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        const int error = errno;
        close(handle);
        return error == EADDRINUSE ? InstanceLockResult::HeldElsewhere : InstanceLockResult::Failed;
    }
    m_socket = handle;
    return InstanceLockResult::Acquired;
}

std::string LinuxInstanceLock::SetupName() {
    const char* root = std::getenv("QUARN_PLATFORM_ROOT");
    if (root == nullptr) return kSetupName;
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(Digest(root)));
    return std::string(kSetupName) + "-" + digest;
}

}  // namespace platform
