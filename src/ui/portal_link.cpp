#include "ui/portal_link.h"

#include <algorithm>
#include <cctype>

namespace ui {

namespace {

// RFC 3986's unreserved and reserved characters and the percent sign of its escapes.
bool AllowedInUrl(char c) {
    constexpr std::string_view kMarks = "-._~:/?#[]@!$&'()*+,;=%";
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && (std::isalnum(byte) != 0 || kMarks.find(c) != std::string_view::npos);
}

// prefix in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char wanted, char found) {
               return std::tolower(static_cast<unsigned char>(found)) == wanted;
           });
}

// What follows the scheme's "//" up to the path, query or fragment, without user information.
std::string_view HostPart(std::string_view rest) {
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    const auto at = authority.rfind('@');
    return at == std::string_view::npos ? authority : authority.substr(at + 1);
}

}  // namespace

std::string_view LinkAddress(std::string_view linkText) {
    const auto hash = linkText.find('#');
    return hash == std::string_view::npos ? linkText : linkText.substr(hash + 1);
}

bool IsWebAddress(std::string_view address) {
    if (!std::all_of(address.begin(), address.end(), AllowedInUrl)) return false;
    std::string_view rest;
    if (StartsWithNoCase(address, "https://")) {
        rest = address.substr(8);
    } else if (StartsWithNoCase(address, "http://")) {
        rest = address.substr(7);
    } else {
        return false;
    }
    const std::string_view host = HostPart(rest);
    return !host.empty() && host.front() != ':';
}

}  // namespace ui
