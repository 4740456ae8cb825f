#pragma once

#include <optional>
#include <string>
#include <string_view>

// The texts behind a scheme handler on a freedesktop system: the desktop entry, and the edits to a
// mimeapps.list that make it the default. Pure functions, so callers decide how files change.
namespace uri_scheme::xdg {

// A desktop entry that opens URLs of the scheme with program; every field must already be free of
// control characters.
std::string DesktopEntry(std::string_view scheme, std::string_view description,
                         std::string_view program);

// text with mimeType's default in [Default Applications] set to desktopId alone; every other line
// as it was. A missing section is added at the end.
std::string WithDefault(std::string_view text, std::string_view mimeType,
                        std::string_view desktopId);

// text without the defaults of mimeType that name desktopId alone; nullopt when there are none.
std::optional<std::string> WithoutDefault(std::string_view text, std::string_view mimeType,
                                          std::string_view desktopId);

// Whether the default of mimeType that takes effect names desktopId alone.
bool IsDefault(std::string_view text, std::string_view mimeType, std::string_view desktopId);

}  // namespace uri_scheme::xdg
