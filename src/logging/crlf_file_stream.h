#pragma once

#include <fstream>
#include <ostream>
#include <string>

// An output file stream that writes each line feed as CR LF, as a text-mode stream does where the
// log format comes from; every other byte passes unchanged. The file is truncated when opened; when
// it cannot be opened the stream starts in a failed state.
class CrLfFileStream : public std::ostream {
public:
    explicit CrLfFileStream(const std::string& path);

private:
    class Buffer : public std::streambuf {
    public:
        bool Open(const std::string& path);

    protected:
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* text, std::streamsize count) override;
        int sync() override;

    private:
        bool WriteRun(const char* text, std::streamsize count);
        std::filebuf m_file;
    };

    Buffer m_buffer;
};
