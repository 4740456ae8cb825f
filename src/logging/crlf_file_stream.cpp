/*
 * Implements CrLfFileStream's buffer. It has no put area, so every insertion reaches overflow or
 * xsputn. xsputn copies the text with a CR before each LF and writes the whole copy at once.
 */
#include "logging/crlf_file_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace logging {

namespace {

// Windows counts what one write takes in an unsigned int.
constexpr std::size_t kMaxWriteBytes = std::size_t{1} << 30;

bool WriteAll(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        // Each piece is capped at 2^30 bytes so its length fits in an unsigned.
        const auto piece = static_cast<unsigned>(std::min(bytes.size() - done, kMaxWriteBytes));
        const ssize_t written = write(fd, bytes.data() + done, piece);
        if (written < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as failure, so the loop cannot spin forever.
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

CrLfFileStream::CrLfFileStream(int fd) : std::ostream(nullptr), m_buffer(fd) {
    rdbuf(&m_buffer);
    if (!m_buffer.IsOpen()) setstate(std::ios_base::failbit);
}

CrLfFileStream::~CrLfFileStream() = default;

CrLfFileStream::Buffer::~Buffer() {
    if (m_fd >= 0) close(m_fd);
}

CrLfFileStream::Buffer::int_type CrLfFileStream::Buffer::overflow(int_type c) {
    // Given eof, which a flush may pass, it answers success and writes nothing.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    // A single character takes the same path, so a lone '\n' also becomes CR LF.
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
    // "a\nb" (count 3) becomes 4 bytes but reports 3. On failure it reports 0, which the ostream
    // turns into badbit.
    return WriteAll(m_fd, bytes) ? count : 0;
}

}  // namespace logging
