#pragma once

#include <string_view>

namespace ui {

// The address that a link's text "label#address" leads to: everything after its first "#", or
// the whole text when it has none.
std::string_view LinkAddress(std::string_view linkText);

// Whether an address may be handed to the system to open. The portal names it, and the system
// opens whatever it is given (a program, a file share, a document), so only a web address passes:
// http or https, a host, and no character that a URL carries only escaped (no space, quote or
// control character that could end the address on a browser's command line).
bool IsWebAddress(std::string_view address);

}  // namespace ui
