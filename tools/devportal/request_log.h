#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>

namespace devportal {

// Every request as it came over the wire: its request line, its header lines in their order and
// case, then an empty line. Only the signature's value is replaced, by its length.
// Threads: Append may be called from any thread; entries never interleave.
class RequestLog {
public:
    // An empty path keeps no log. Throws std::system_error when the file cannot be opened.
    explicit RequestLog(const std::filesystem::path& path);
    ~RequestLog();

    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;

    // header: the request line and the header lines, CRLF-separated, without the empty line.
    void Append(std::string_view header);

private:
    std::mutex m_mutex;
    int m_file = -1;
};

}  // namespace devportal
