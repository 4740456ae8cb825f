#include "request_log.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace devportal {
namespace {

constexpr std::string_view kMaskedHeader = "x-quarn-signature";

// The line with the value swapped for its length; the name and the blanks around the value stay
// as they came, so the line still shows how the client wrote it.
std::string Masked(std::string_view line) {
    const auto colon = line.find(':');
    if (colon != kMaskedHeader.size() ||
        ::strncasecmp(line.data(), kMaskedHeader.data(), kMaskedHeader.size()) != 0) {
        return std::string(line);
    }
    const auto first = line.find_first_not_of(" \t", colon + 1);
    if (first == std::string_view::npos) return std::string(line);
    const auto last = line.find_last_not_of(" \t");
    return std::string(line.substr(0, first)) + "[masked, " + std::to_string(last + 1 - first) +
           " characters]" + std::string(line.substr(last + 1));
}

std::string LogEntry(std::string_view header) {
    std::string entry;
    for (std::size_t start = 0; start <= header.size();) {
        auto end = header.find("\r\n", start);
        if (end == std::string_view::npos) end = header.size();
        entry += Masked(header.substr(start, end - start));
        entry += '\n';
        start = end + 2;
    }
    entry += '\n';
    return entry;
}

}  // namespace

RequestLog::RequestLog(const std::filesystem::path& path) {
    if (path.empty()) return;
    m_file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (m_file < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot open " + path.string());
    }
}

RequestLog::~RequestLog() {
    if (m_file >= 0) ::close(m_file);
}

void RequestLog::Append(std::string_view header) {
    if (m_file < 0) return;
    const std::string entry = LogEntry(header);
    const std::lock_guard lock(m_mutex);
    // One entry goes out whole before the answer, so a reader never sees half of it.
    for (std::size_t done = 0; done < entry.size();) {
        const ssize_t written = ::write(m_file, entry.data() + done, entry.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace devportal
