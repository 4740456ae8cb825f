#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace platform {
namespace {

// Closes the descriptor it holds when it goes, keeping errno for the caller's message.
// Threads: one thread. Owns the descriptor.
class OpenFile {
public:
    OpenFile(const std::string& path, LinkAtPath links)
        : m_fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC |
                                      (links == LinkAtPath::Refuse ? O_NOFOLLOW : 0))) {}
    ~OpenFile() {
        const int error = errno;
        if (m_fd >= 0) close(m_fd);
        errno = error;
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int Get() const { return m_fd; }

private:
    const int m_fd;
};

RegularFileRead OpenFailure(int error) {
    if (error == ENOENT) return RegularFileRead::Missing;
    // O_NOFOLLOW meets a link at the path itself; ENXIO is a socket or a FIFO without a writer.
    if (error == ELOOP || error == ENXIO) return RegularFileRead::NotRegular;
    return RegularFileRead::Unreadable;
}

// Reads until the end of the file or one byte past limit, whichever comes first, so that a file
// that grew since it was measured is still caught.
RegularFileRead ReadAll(int fd, std::size_t limit, std::string& text) {
    std::string bytes;
    std::size_t have = 0;
    while (true) {
        if (bytes.size() == have)
            bytes.resize(std::min(limit + 1, std::max<std::size_t>(have * 2, 4096)));
        const ssize_t count = read(fd, bytes.data() + have, bytes.size() - have);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return RegularFileRead::Unreadable;
        if (count == 0) break;
        have += static_cast<std::size_t>(count);
        if (have > limit) return RegularFileRead::TooLarge;
    }
    bytes.resize(have);
    text = std::move(bytes);
    return RegularFileRead::Read;
}

}  // namespace

RegularFileRead ReadRegularFile(const std::string& path, std::size_t limit, std::string& text,
                                LinkAtPath links) {
    text.clear();
    const OpenFile file(path, links);
    if (file.Get() < 0) return OpenFailure(errno);
    struct stat status {};
    if (fstat(file.Get(), &status) != 0) return RegularFileRead::Unreadable;
    if (!S_ISREG(status.st_mode)) return RegularFileRead::NotRegular;
    if (static_cast<std::uint64_t>(status.st_size) > limit) return RegularFileRead::TooLarge;
    return ReadAll(file.Get(), limit, text);
}

}  // namespace platform
