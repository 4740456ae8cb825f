#pragma once

#include <string_view>

namespace platform {

// The characters that end a folder's name in a path of this system: Windows takes either slash.
#ifdef _WIN32
inline constexpr std::string_view kPathSeparators = "\\/";
#else
inline constexpr std::string_view kPathSeparators = "/";
#endif

}  // namespace platform
