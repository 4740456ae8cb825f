/*
 * Parses a setup file name into side, address and configuration code. FromPath strips folders and
 * the last extension, then hands the rest to FromName. FromName splits off the prefix at the first
 * comma and fills the remaining fields according to the side. Complete and TitleSide only read the
 * parsed fields.
 */
#include "portal/setup_file_name.h"

#include <utility>

#include "platform/path_separators.h"

namespace portal {

namespace {

// The longest configuration code kept; what follows (a download suffix, say) is dropped.
constexpr std::size_t kMaxCodeLength = 40;

// fields: what follows "host,".
void ReadHostFields(const std::string& fields, SetupFileName& parsed) {
    const std::size_t comma = fields.find(',');
    // Without a second comma, address and code both stay empty, so Complete is false for the host.
    if (comma == std::string::npos) return;
    parsed.address = fields.substr(0, comma);
    // The code keeps any further commas, and substr takes at most 40 characters, or fewer when the
    // name is shorter.
    parsed.configurationCode = fields.substr(comma + 1, kMaxCodeLength);
}

}  // namespace

SetupFileName SetupFileName::FromPath(std::string_view executablePath) {
    // On a path with no separator, the whole input is taken as the file name.
    const auto slash = executablePath.find_last_of(platform::kPathSeparators);
    const std::string_view fileName =
        slash == std::string_view::npos ? executablePath : executablePath.substr(slash + 1);
    // When there is no dot, find_last_of gives npos, and substr keeps the whole file name.
    return FromName(std::string(fileName.substr(0, fileName.find_last_of('.'))));
}

SetupFileName SetupFileName::FromName(std::string name) {
    SetupFileName parsed;
    parsed.name = std::move(name);
    const std::size_t comma = parsed.name.find(',');
    if (comma == std::string::npos) return parsed;
    parsed.prefix = parsed.name.substr(0, comma);
    const std::string fields = parsed.name.substr(comma + 1);
    if (*parsed.prefix == "host") {
        parsed.side = Side::Host;
        ReadHostFields(fields, parsed);
    } else if (*parsed.prefix == "guest") {
        parsed.side = Side::Guest;
        // For "guest,box (2)" the address is "box". With no space, find gives npos and the whole
        // field is kept.
        parsed.address = fields.substr(0, fields.find(' '));
    }
    return parsed;
}

bool SetupFileName::Complete() const {
    switch (side) {
        case Side::Host:
            return !address.empty() && !configurationCode.empty();
        case Side::Guest:
            return !address.empty();
        case Side::Other:
            break;
    }
    // Side Other is never complete, whatever address or code were read.
    return false;
}

Side SetupFileName::TitleSide() const {
    // A name such as "hosts,x" has side Other yet a Host title, and "guest" with no comma still
    // titles as Guest.
    if (name.starts_with("guest")) return Side::Guest;
    if (name.starts_with("host")) return Side::Host;
    return Side::Other;
}

}  // namespace portal
