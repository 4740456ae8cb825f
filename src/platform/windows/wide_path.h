#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A path or name as the wide Windows calls take it. Text above the platform is UTF-8; none when
// text is not, as no file can carry a name that does not decode.
std::optional<std::wstring> WidePath(std::string_view text);

// A wide path or name from a Windows call as the text above the platform carries it: UTF-8.
std::string Utf8Path(std::wstring_view path);

}  // namespace platform
