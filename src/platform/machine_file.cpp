#include "platform/machine_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/regular_file.h"

namespace platform {
namespace {

// What stands at path where a regular file was expected. Looked at again only to word the
// message: the read itself judged the descriptor it had opened.
std::string NotRegular(const std::string& path) {
    struct stat status {};
    const mode_t mode = stat(path.c_str(), &status) == 0 ? status.st_mode : 0;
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

bool IsLink(const std::string& path) {
    struct stat link {};
    return lstat(path.c_str(), &link) == 0;
}

}  // namespace

MachineFileRead ReadMachineFile(const std::string& path, std::size_t maxBytes, std::string& text,
                                std::string& problem) {
    switch (ReadRegularFile(path, maxBytes, text, LinkAtPath::Follow)) {
        case RegularFileRead::Read:
            return MachineFileRead::Read;
        case RegularFileRead::Missing:
            if (!IsLink(path)) return MachineFileRead::Missing;
            problem = "it is a link to nothing";
            break;
        case RegularFileRead::NotRegular:
            problem = NotRegular(path);
            break;
        case RegularFileRead::TooLarge:
            problem = "it is larger than " + SizeText(maxBytes) + ", the most it may be";
            break;
        case RegularFileRead::Unreadable:
            problem = std::string("it cannot be opened or read: ") + std::strerror(errno);
            break;
    }
    text.clear();
    return MachineFileRead::Unusable;
}

}  // namespace platform
