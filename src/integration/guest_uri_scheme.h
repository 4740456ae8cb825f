#pragma once

#include <string>

#include "integration/uri_scheme_xdg.h"

// The machine's handler of "qrc://" links: the guest program installed in installFolder. A guest
// run registers it, and removing the guest unregisters it, so both must name it alike.
uri_scheme::XdgUriScheme GuestUriScheme(const std::string& installFolder);
