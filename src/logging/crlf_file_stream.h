#pragma once

#include <ostream>
#include <string>

namespace logging {

// An output file stream that writes each line feed as CR LF, as a text-mode stream does where the
// log format comes from; every other byte passes unchanged. Nothing is held back: what is written
// reaches the file at once, each piece in one write, so lines appended by two processes to one
// file stay whole. When the file cannot be opened the stream starts in a failed state.
class CrLfFileStream : public std::ostream {
public:
    // Writes to an open file, which it then owns; one opened to append keeps appending.
    explicit CrLfFileStream(int fd);
    ~CrLfFileStream() override;

    CrLfFileStream(const CrLfFileStream&) = delete;
    CrLfFileStream& operator=(const CrLfFileStream&) = delete;

private:
    class Buffer : public std::streambuf {
    public:
        explicit Buffer(int fd) : m_fd(fd) {}
        ~Buffer() override;
        bool IsOpen() const { return m_fd >= 0; }

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* text, std::streamsize count) override;

    private:
        const int m_fd;
    };

    Buffer m_buffer;
};

}  // namespace logging
