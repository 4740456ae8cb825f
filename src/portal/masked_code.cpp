#include "portal/masked_code.h"

namespace portal {

namespace {

// Below this, the two ends would give away most of the code.
constexpr std::size_t kShortestWithEnds = 10;

}  // namespace

std::string MaskedCode(const std::string& code) {
    if (code.empty()) return {};
    const std::string length =
        "(" + std::to_string(code.size()) + (code.size() == 1 ? " character)" : " characters)");
    if (code.size() < kShortestWithEnds) return length;
    return code.substr(0, 2) + "..." + code.substr(code.size() - 2) + " " + length;
}

}  // namespace portal
