#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Above the platform every text is UTF-8; the system's wide functions take UTF-16. Both
// conversions refuse what the other side cannot hold (invalid UTF-8, an unpaired surrogate)
// rather than put a replacement character in a path or a registry name. Embedded NULs pass.
std::optional<std::wstring> WideText(std::string_view utf8);
std::optional<std::string> NarrowText(std::wstring_view utf16);

}  // namespace platform
