/*
 * Parses an installer file name of the form prefix,fields into a kind, an address and a
 * configuration code. FromPath strips the directory and the extension before FromName splits the
 * rest. Complete says whether the kind's required fields are present. TitleSide looks only at how
 * the whole name starts, so it also works for names without a comma.
 */
#include "portal/installer_name.h"

#include <utility>

namespace {

// The longest configuration code kept; what follows (a download suffix, say) is dropped.
constexpr std::size_t kMaxCodeLength = 40;

// fields: what follows "host,".
void ReadHostFields(const std::string& fields, InstallerName& parsed) {
    // The address ends at the first comma and the code follows it. For example, "a.b,XYZ" gives
    // address "a.b" and code "XYZ". Without a comma both stay empty, so Complete returns false.
    const std::size_t comma = fields.find(',');
    if (comma == std::string::npos) return;
    parsed.address = fields.substr(0, comma);
    parsed.configurationCode = fields.substr(comma + 1, kMaxCodeLength);
}

}  // namespace

InstallerName InstallerName::FromPath(std::string_view executablePath) {
    // Only '/' counts as a separator. Everything from the last dot is dropped, so
    // "dir/host,a.b,XYZ.exe" becomes "host,a.b,XYZ".
    const auto slash = executablePath.find_last_of('/');
    const std::string_view fileName =
        slash == std::string_view::npos ? executablePath : executablePath.substr(slash + 1);
    return FromName(std::string(fileName.substr(0, fileName.find_last_of('.'))));
}

InstallerName InstallerName::FromName(std::string name) {
    InstallerName parsed;
    parsed.name = std::move(name);
    const std::size_t comma = parsed.name.find(',');
    // A name without a comma keeps only its name: no prefix, no fields.
    if (comma == std::string::npos) return parsed;
    parsed.prefix = parsed.name.substr(0, comma);
    const std::string fields = parsed.name.substr(comma + 1);
    if (*parsed.prefix == "host") {
        parsed.kind = InstallerKind::Host;
        ReadHostFields(fields, parsed);
    } else if (*parsed.prefix == "guest") {
        parsed.kind = InstallerKind::Guest;
        // A guest's address ends at the first space, so "a.b (1)" gives "a.b".
        parsed.address = fields.substr(0, fields.find(' '));
    }
    return parsed;
}

bool InstallerName::Complete() const {
    switch (kind) {
        case InstallerKind::Host:
            return !address.empty() && !configurationCode.empty();
        case InstallerKind::Guest:
            return !address.empty();
        case InstallerKind::Other:
            break;
    }
    return false;
}

InstallerKind InstallerName::TitleSide() const {
    // Only the start is compared, so "guestsetup" counts as Guest even though it has no prefix.
    if (name.starts_with("guest")) return InstallerKind::Guest;
    if (name.starts_with("host")) return InstallerKind::Host;
    return InstallerKind::Other;
}
