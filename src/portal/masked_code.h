#pragma once

#include <string>

namespace portal {

// The configuration code as a log may show it: its length, and its first and last two characters
// (the selectors, which are no secret) when enough stays hidden between them; the key section in
// between never shows. "09...00 (40 characters)", "(3 characters)", "" for an empty code.
std::string MaskedCode(const std::string& code);

}  // namespace portal
