#pragma once

#include <string>

namespace install {

// Whether inner is outer or lies inside it, once links and "." or ".." parts are resolved; false
// for an empty path or one that cannot be resolved.
bool IsWithin(const std::string& inner, const std::string& outer);

}  // namespace install
