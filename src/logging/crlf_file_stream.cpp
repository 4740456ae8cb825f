#include "logging/crlf_file_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace logging {

namespace {

bool WriteAll(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

CrLfFileStream::CrLfFileStream(const std::string& path)
    : CrLfFileStream(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {}

CrLfFileStream::CrLfFileStream(int fd) : std::ostream(nullptr), m_buffer(fd) {
    rdbuf(&m_buffer);
    if (!m_buffer.IsOpen()) setstate(std::ios_base::failbit);
}

CrLfFileStream::~CrLfFileStream() = default;

CrLfFileStream::Buffer::~Buffer() {
    if (m_fd >= 0) close(m_fd);
}

CrLfFileStream::Buffer::int_type CrLfFileStream::Buffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize CrLfFileStream::Buffer::xsputn(const char* text, std::streamsize count) {
    if (m_fd < 0) return 0;
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(count) + 16);
    for (const char* at = text; at != text + count; ++at) {
        if (*at == '\n') bytes += '\r';
        bytes += *at;
    }
    return WriteAll(m_fd, bytes) ? count : 0;
}

}  // namespace logging
