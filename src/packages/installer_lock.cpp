/*
 * Takes an exclusive, non-blocking flock on installer.lock in the state folder, making the folder
 * and file as needed, and records whether it was taken, is held elsewhere, or could not be.
 */
#include "packages/installer_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "packages/package_codes.h"
#include "platform/package_installer_service.h"

namespace packages {

InstallerLock::InstallerLock(const std::string& stateFolder) {
    std::error_code error;
    std::filesystem::create_directories(stateFolder, error);
    m_fd =
        error ? -1
              : open((stateFolder + "/installer.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (m_fd < 0) {
        m_status = platform::ERROR_INSTALL_FAILURE;
    } else if (flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        // With LOCK_NB a lock held elsewhere fails at once with EWOULDBLOCK instead of waiting;
        // any other failure counts as an install failure.
        m_status =
            errno == EWOULDBLOCK ? ERROR_INSTALL_ALREADY_RUNNING : platform::ERROR_INSTALL_FAILURE;
    }
}

InstallerLock::~InstallerLock() {
    // Closing the descriptor also releases the flock.
    if (m_fd >= 0) close(m_fd);
}

}  // namespace packages
