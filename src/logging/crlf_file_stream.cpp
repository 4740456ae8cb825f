#include "logging/crlf_file_stream.h"

#include <algorithm>

CrLfFileStream::CrLfFileStream(const std::string& path) : std::ostream(nullptr) {
    rdbuf(&m_buffer);
    if (!m_buffer.Open(path)) setstate(std::ios_base::failbit);
}

bool CrLfFileStream::Buffer::Open(const std::string& path) {
    return m_file.open(path, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary) !=
           nullptr;
}

CrLfFileStream::Buffer::int_type CrLfFileStream::Buffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize CrLfFileStream::Buffer::xsputn(const char* text, std::streamsize count) {
    const char* const end = text + count;
    for (const char* run = text; run != end;) {
        const char* const lineFeed = std::find(run, end, '\n');
        if (!WriteRun(run, lineFeed - run)) return run - text;
        if (lineFeed == end) break;
        if (!WriteRun("\r\n", 2)) return lineFeed - text;
        run = lineFeed + 1;
    }
    return count;
}

bool CrLfFileStream::Buffer::WriteRun(const char* text, std::streamsize count) {
    return m_file.sputn(text, count) == count;
}

int CrLfFileStream::Buffer::sync() {
    return m_file.pubsync();
}
