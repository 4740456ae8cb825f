/*
 * Writes a download through a raw descriptor: Open, optionally Truncate and Seek to where writing
 * resumes, then Write and Close.
 */
#include "platform/download_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

bool DownloadFile::Open(const std::string& path, bool keep) {
    Close();
    // With keep the bytes already there stay; otherwise the file is emptied. Mode 0666 is narrowed
    // by the process umask.
    m_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (keep ? 0 : O_TRUNC), 0666);
    return IsOpen();
}

bool DownloadFile::Truncate(std::uint64_t bytes) {
    return IsOpen() && ftruncate(m_fd, static_cast<off_t>(bytes)) == 0;
}

bool DownloadFile::Seek(std::uint64_t offset) {
    return IsOpen() && lseek(m_fd, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

std::size_t DownloadFile::Write(const char* data, std::size_t bytes) {
    std::size_t written = 0;
    while (IsOpen() && written < bytes) {
        const ssize_t result = write(m_fd, data + written, bytes - written);
        // An interrupted call is retried, while an error or a zero-byte write ends the loop, so
        // the count returned can fall short of bytes.
        if (result < 0 && errno == EINTR) continue;
        if (result <= 0) break;
        written += static_cast<std::size_t>(result);
    }
    return written;
}

void DownloadFile::Close() {
    if (IsOpen()) close(m_fd);
    m_fd = -1;
}

}  // namespace platform
