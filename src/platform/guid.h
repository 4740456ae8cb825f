#pragma once

#include <string>

namespace platform {

// A product or upgrade code: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} in hexadecimal digits.
bool IsGuid(const std::string& text);
// The code in upper case, the one spelling the product database keeps.
std::string CanonicalGuid(const std::string& guid);

}  // namespace platform
