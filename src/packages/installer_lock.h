#pragma once

#include <cstdint>
#include <string>

namespace packages {

// Keeps a second installation or removal (from this process or another) from changing the
// machine while one runs: an exclusive lock on <state folder>/installer.lock, held while it lives.
// Threads: one thread. Owns the lock file's descriptor.
class InstallerLock {
public:
    explicit InstallerLock(const std::string& stateFolder);
    ~InstallerLock();
    InstallerLock(const InstallerLock&) = delete;
    InstallerLock& operator=(const InstallerLock&) = delete;

    // 0 when held; ERROR_INSTALL_ALREADY_RUNNING when another holds it; ERROR_INSTALL_FAILURE when
    // the lock file cannot be made.
    std::uint32_t Status() const { return m_status; }

private:
    int m_fd = -1;
    std::uint32_t m_status = 0;
};

}  // namespace packages
