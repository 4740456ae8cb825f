/*
 * Writes a download through C runtime descriptors: Open creates the file, emptying it unless keep
 * is set; Seek and Truncate place and size it; Write fills it; Close ends it. m_fd is -1 whenever
 * no file is open.
 */
#include "platform/download_file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/windows/windows_text.h"

namespace platform {
namespace {

// What one write takes is counted in an unsigned int.
constexpr std::size_t kMaxPieceBytes = std::size_t{1} << 30;

}  // namespace

bool DownloadFile::Open(const std::string& path, bool keep) {
    // Closing first keeps a second Open from leaking the earlier descriptor.
    Close();
    const auto wide = WideText(path);
    if (!wide) return false;
    m_fd = _wopen(wide->c_str(),
                  _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | (keep ? 0 : _O_TRUNC),
                  _S_IREAD | _S_IWRITE);
    return IsOpen();
}

bool DownloadFile::Truncate(std::uint64_t bytes) {
    return IsOpen() && _chsize_s(m_fd, static_cast<long long>(bytes)) == 0;
}

bool DownloadFile::Seek(std::uint64_t offset) {
    return IsOpen() && _lseeki64(m_fd, static_cast<long long>(offset), SEEK_SET) >= 0;
}

std::size_t DownloadFile::Write(const char* data, std::size_t bytes) {
    std::size_t written = 0;
    while (IsOpen() && written < bytes) {
        // Pieces of at most 1 GiB fit _write's unsigned count, so a 3 GiB write takes three calls.
        const auto piece = static_cast<unsigned>(std::min(bytes - written, kMaxPieceBytes));
        const int result = _write(m_fd, data + written, piece);
        // An error or zero-byte write ends the loop and returns the short count.
        if (result <= 0) break;
        written += static_cast<std::size_t>(result);
    }
    return written;
}

void DownloadFile::Close() {
    if (IsOpen()) _close(m_fd);
    m_fd = -1;
}

}  // namespace platform
