#include "platform/linux/linux_owner_only_files.h"

#include "platform/atomic_file.h"

namespace platform {

bool LinuxOwnerOnlyFiles::Write(const std::string& path, std::string_view content) const {
    // A file put in place whole, not one emptied where it stands: a file already there may have
    // been anybody's, and whoever held it open would read on past the truncation. The new file is
    // made 0600 by this process, root, before its first byte.
    return WriteFileAtomically(path, content, FileMode{0600, false}) == 0;
}

}  // namespace platform
