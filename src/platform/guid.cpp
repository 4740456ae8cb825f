/*
 * Checks that a text has the braced, dashed 8-4-4-4-12 hexadecimal shape of a product code, and
 * upper-cases such a code; the two functions share no state.
 */
#include "platform/guid.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace platform {

bool IsGuid(const std::string& text) {
    static constexpr char kShape[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    // sizeof counts the terminating null, so a valid text is exactly 38 characters.
    if (text.size() != sizeof kShape - 1) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
        // An 'X' position takes a hexadecimal digit of either case; every other position must be
        // the shape's brace or dash.
        if (kShape[i] == 'X' ? !digit : text[i] != kShape[i]) return false;
    }
    return true;
}

std::string CanonicalGuid(const std::string& guid) {
    std::string upper = guid;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return upper;
}

}  // namespace platform
