#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace ui {

// One JSON object as one line, its line feed included. A text's characters are those of the text:
// controls, C1 controls and the bidirectional and line-separating marks are written as JSON
// escapes (\n, \u001b, \u009b, \u202e), so a terminal that shows the raw line never acts on them.
// A text that is not UTF-8 cannot be a JSON string: it goes in its visible form
// (logging/visible_text.h), "\xff" for each stray byte.
std::string JsonLine(const nlohmann::ordered_json& object);

// Writes JsonLine(object) to fd in one write, so lines never interleave.
void WriteJsonLine(int fd, const nlohmann::ordered_json& object);

// Puts path into object under key so that a program can have the exact path back: a path that is
// UTF-8 as it is; any other in its visible form, with its exact bytes in base64 beside it under
// key + "_base64", which is there only then.
void PutPath(nlohmann::ordered_json& object, const std::string& key, const std::string& path);

}  // namespace ui
