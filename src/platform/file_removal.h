#pragma once

#include <string>
#include <system_error>

namespace platform {

// Removes the file at path, never a folder, and not what a link there leads to: no error, or the
// system's (generic category), no_such_file_or_directory when nothing was there.
std::error_code RemoveFile(const std::string& path);

// Removes the folder at path when it is empty: no error, or the system's (generic category),
// directory_not_empty (or file_exists) when something is in it.
std::error_code RemoveEmptyFolder(const std::string& path);

}  // namespace platform
