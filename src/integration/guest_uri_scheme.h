#pragma once

#include <string>

#include "integration/uri_scheme_xdg.h"
#include "platform/uri_handlers.h"

// The machine's handler of "qrc://" links: the guest program installed in installFolder. A guest
// run registers it, and removing the guest unregisters it, so both must name it alike.
uri_scheme::XdgUriScheme GuestUriScheme(const std::string& installFolder);

// The guest's link handler on a freedesktop system, in the machine's folders.
// Threads: one call at a time; holds nothing between calls.
class XdgGuestUriHandlers : public platform::UriHandlers {
public:
    std::error_code RegisterGuest(const std::string& installFolder) override;
    std::error_code UnregisterGuest(const std::string& installFolder) override;
};
