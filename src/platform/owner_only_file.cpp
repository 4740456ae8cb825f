#include "platform/owner_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool CreateOwnerOnlyFile(const std::string& path) {
    const int file =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (file < 0) return false;
    // The mode of open applies to a new file only; one already there may have been anybody's.
    const bool restricted = ::fchmod(file, S_IRUSR | S_IWUSR) == 0;
    ::close(file);
    return restricted;
}

}  // namespace platform
