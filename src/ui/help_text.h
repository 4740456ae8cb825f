#pragma once

#include <string_view>

namespace ui {

// What --help shows: how to name the program, what it does, its options and exit statuses, in the
// words of the platform it was built for.
std::string_view HelpText();

}  // namespace ui
