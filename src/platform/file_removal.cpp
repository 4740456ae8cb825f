/*
 * Removes one file or one empty folder through the POSIX calls, reporting failure as errno in the
 * generic category.
 */
#include "platform/file_removal.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

std::error_code RemoveFile(const std::string& path) {
    if (unlink(path.c_str()) == 0) return {};
    return {errno, std::generic_category()};
}

std::error_code RemoveEmptyFolder(const std::string& path) {
    if (rmdir(path.c_str()) == 0) return {};
    return {errno, std::generic_category()};
}

}  // namespace platform
