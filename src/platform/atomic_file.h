#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace platform {

// The permission bits a written file gets, exactly: the umask takes nothing away from them.
// Windows has no such bits: there a written file takes the access its folder passes on to new
// files (the folder's inheritable ACL), whatever the mode says, and keepExisting changes nothing.
struct FileMode {
    mode_t bits = 0644;
    // A file already at the path passes its own mode and owner on instead, so that a file root
    // replaces for a user stays the user's.
    bool keepExisting = false;
};

// Replaces the file at path with content so that a reader, or the disk after a crash, finds the
// old file whole or the new one whole: the content goes to a hidden file in the same folder, is
// flushed to disk and renamed over path, and the folder is flushed (on Windows the rename written
// through) so that the rename lasts too.
// The folder must exist; a link at path is replaced, not followed.
// 0, or the errno of the step that failed; a failure leaves path as it was and nothing beside it.
// Threads: any; writers of the same path at the same time each leave a whole file, the last one's.
[[nodiscard]] int WriteFileAtomically(const std::string& path, std::string_view content,
                                      FileMode mode);

}  // namespace platform
