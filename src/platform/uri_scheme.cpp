#include "platform/uri_scheme.h"

namespace uri_scheme {
namespace {

// Spelled out rather than <cctype>, whose answers depend on the locale.
bool IsLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsSchemeCharacter(char c) {
    return IsLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

bool IsValidScheme(std::string_view scheme) {
    if (scheme.empty() || !IsLetter(scheme.front())) return false;
    for (const char c : scheme) {
        if (!IsSchemeCharacter(c)) return false;
    }
    return true;
}

}  // namespace uri_scheme
