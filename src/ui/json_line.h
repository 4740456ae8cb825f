#pragma once

#include <nlohmann/json.hpp>

namespace ui {

// Writes object as one line of JSON to fd, in one write so lines never interleave; bytes that
// are not UTF-8 become U+FFFD.
void WriteJsonLine(int fd, const nlohmann::ordered_json& object);

}  // namespace ui
