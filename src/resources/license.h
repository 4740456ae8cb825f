#pragma once

#include <string_view>

namespace resources {

// The licence agreement of Quarn Remote Control as plain text, lines ending in "\n".
// Threads: immutable; readable from any thread.
std::string_view LicenseText();

}  // namespace resources
