#pragma once

#include <string>

namespace platform {

// A file the package installer replaces or removes while a program runs from it is renamed aside
// first, to a hidden name beside it: ".<name>.quarn-<16 hexadecimal digits>". A program that ran on
// through an upgrade goes by that name, so whoever looks for the product's programs must know it.

// The hidden name without its random suffix: ".<name>.quarn-" beside path.
std::string SetAsidePrefix(const std::string& path);

// Whether aside is a name a file at path could have been set aside to.
bool IsHiddenSiblingOf(const std::string& aside, const std::string& path);

}  // namespace platform
