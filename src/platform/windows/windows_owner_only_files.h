#pragma once

#include "platform/owner_only_files.h"

namespace platform {

// Owner-only on Windows: a file whose protected access list allows the Administrators group and
// SYSTEM alone, owned by the Administrators group, made with that list, so it never inherits the
// folder's entries. It is written beside the path as a hidden file, flushed and moved over the
// path; a link in the file's place is replaced, not followed.
class WindowsOwnerOnlyFiles : public OwnerOnlyFiles {
public:
    bool Write(const std::string& path, std::string_view content) const override;
};

}  // namespace platform
