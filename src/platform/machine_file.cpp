/*
 * Turns the outcome of reading a regular file into the three answers a machine file needs: read,
 * missing, or unusable with a reason in an administrator's words. A plain missing file is told
 * apart from a link to nothing by a second look at the path itself. The other failures are worded
 * from the type of what stands there, the size limit, or errno as the read left it.
 */
#include "platform/machine_file.h"

#include <cerrno>
#include <cstring>

#include <boost/filesystem/operations.hpp>

#include "platform/regular_file.h"

namespace platform {
namespace {

// What stands at path where a regular file was expected. Looked at again only to word the
// message: the read itself judged the descriptor it had opened.
std::string NotRegular(const std::string& path) {
    namespace fs = boost::filesystem;
    // Errors are ignored: status then reports no type in the list, and the message falls back to
    // the plain wording.
    boost::system::error_code ignored;
    const char* kind = nullptr;
    switch (fs::status(path, ignored).type()) {
        case fs::directory_file:
            kind = "a folder";
            break;
        case fs::fifo_file:
            kind = "a FIFO";
            break;
        case fs::socket_file:
            kind = "a socket";
            break;
        case fs::character_file:
        case fs::block_file:
            kind = "a device";
            break;
        default:
            break;
    }
    return kind != nullptr ? std::string("it is not a regular file but ") + kind
                           : "it is not a regular file";
}

// Rounds down to whole units: 1,572,864 bytes gives "1 MiB", and 1,000 bytes gives "0 KiB".
std::string SizeText(std::size_t bytes) {
    return bytes >= (1u << 20) ? std::to_string(bytes >> 20) + " MiB"
                               : std::to_string(bytes >> 10) + " KiB";
}

// Something at path itself, a link to nothing included.
bool IsLink(const std::string& path) {
    boost::system::error_code ignored;
    // symlink_status looks at the link itself, so a dangling link counts as something there, while
    // a path with nothing at all does not.
    return boost::filesystem::symlink_status(path, ignored).type() !=
           boost::filesystem::file_not_found;
}

}  // namespace

MachineFileRead ReadMachineFile(const std::string& path, std::size_t maxBytes, std::string& text,
                                std::string& problem) {
    // Links are followed, so a link to a regular file reads like the file itself.
    switch (ReadRegularFile(path, maxBytes, text, LinkAtPath::Follow)) {
        case RegularFileRead::Read:
            return MachineFileRead::Read;
        case RegularFileRead::Missing:
            // Missing after following a link can also mean the link points nowhere; only a path
            // with nothing at it at all is reported as Missing.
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
            // Relies on errno as ReadRegularFile left it when it failed.
            problem = std::string("it cannot be opened or read: ") + std::strerror(errno);
            break;
    }
    // Any partial text is dropped, so only Read hands back content.
    text.clear();
    return MachineFileRead::Unusable;
}

}  // namespace platform
