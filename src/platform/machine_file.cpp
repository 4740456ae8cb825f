#include "platform/machine_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// What stands at path where a regular file was expected.
std::string NotRegular(mode_t mode) {
    const char* kind = S_ISDIR(mode)                    ? "a folder"
                       : S_ISFIFO(mode)                 ? "a FIFO"
                       : S_ISSOCK(mode)                 ? "a socket"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                                        : nullptr;
    return kind != nullptr ? std::string("it is not a regular file but ") + kind
                           : "it is not a regular file";
}

std::string SizeText(std::size_t bytes) {
    return bytes >= (1u << 20) ? std::to_string(bytes >> 20) + " MiB"
                               : std::to_string(bytes >> 10) + " KiB";
}

// The file's bytes, up to one more than maxBytes so that a larger one shows.
bool ReadAll(int fd, std::size_t maxBytes, std::string& text) {
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > maxBytes) return true;
    }
}

}  // namespace

MachineFileRead ReadMachineFile(const std::string& path, std::size_t maxBytes, std::string& text,
                                std::string& problem) {
    text.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat link {};
        if (error == ENOENT && lstat(path.c_str(), &link) != 0) return MachineFileRead::Missing;
        problem = error == ENOENT ? "it is a link to nothing"
                                  : std::string("it cannot be opened: ") + std::strerror(error);
        return MachineFileRead::Unusable;
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) status.st_mode = 0;
    const bool regular = S_ISREG(status.st_mode);
    const bool read = regular && ReadAll(fd, maxBytes, text);
    const int error = errno;
    close(fd);
    if (!regular) {
        problem = NotRegular(status.st_mode);
    } else if (!read) {
        problem = std::string("it cannot be read: ") + std::strerror(error);
    } else if (text.size() > maxBytes) {
        problem = "it is larger than " + SizeText(maxBytes) + ", the most it may be";
    } else {
        return MachineFileRead::Read;
    }
    text.clear();
    return MachineFileRead::Unusable;
}

}  // namespace platform
