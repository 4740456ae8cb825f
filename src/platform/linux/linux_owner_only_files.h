#pragma once

#include "platform/owner_only_files.h"

namespace platform {

// Owner-only on Linux: mode 0600 and this process's owner, root when the setup runs. A link in the
// file's place is refused, and so is anything but a regular file.
class LinuxOwnerOnlyFiles : public OwnerOnlyFiles {
public:
    bool Write(const std::string& path, std::string_view content) const override;
};

}  // namespace platform
