#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The file a download is written into, through each system's own calls: made when missing, and
// written from its start or after the bytes it already holds, as the server's answer decides.
// Threads: one at a time. Owns the open file.
class DownloadFile {
public:
    DownloadFile() = default;
    ~DownloadFile() { Close(); }
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    // Opens path for writing at its start; emptied unless keep. False when it cannot be opened.
    bool Open(const std::string& path, bool keep);
    bool IsOpen() const { return m_fd >= 0; }
    // Cuts the file to bytes; where the next write goes stays. False when it cannot be cut.
    bool Truncate(std::uint64_t bytes);
    // Makes the next write go to offset. False when it cannot.
    bool Seek(std::uint64_t offset);
    // How many bytes of data were written: fewer than bytes when a write failed.
    std::size_t Write(const char* data, std::size_t bytes);
    void Close();

private:
    int m_fd = -1;  // a C runtime descriptor on Windows too
};

}  // namespace platform
