#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "portal/side.h"

namespace portal {

// What the setup's own file name says, read once: "host,<address>,<code>" or "guest,<address>",
// with the rest of the file name after them.
struct SetupFileName {
    // The executable's file name without its last extension. A dotted address keeps its last part
    // only when the file name has an extension after it.
    static SetupFileName FromPath(std::string_view executablePath);
    // A name without folders or extension, read as it is.
    static SetupFileName FromName(std::string name);

    std::string name;
    // Up to the first comma; none when the name has no comma and so carries no fields at all.
    std::optional<std::string> prefix;
    // Host or Guest only for exactly "host" or "guest" as the prefix.
    Side side = Side::Other;
    // A host's: between the first and the second comma. A guest's: everything after the first
    // comma up to the first space, so a browser's " (2)" for a second download stays out of it.
    std::string address;
    // A host's only: everything after the second comma, cut to its first 40 characters.
    std::string configurationCode;

    // Whether the name carries everything its side needs: an address, and for a host a code.
    bool Complete() const;

    // The side the window's title promises: "guest" or "host" at the name's very beginning,
    // case-sensitively. Looser than side on purpose: the title follows what the user sees at the
    // start of the file name, even where the run then refuses the name.
    Side TitleSide() const;
};

}  // namespace portal
