#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/uri_handlers.h"
#include "platform/uri_scheme.h"

namespace integration {

// Builds the system's handler of one scheme that opens the scheme's links with program; never
// null.
using UriSchemeMaker = std::function<std::unique_ptr<::uri_scheme::UriSchemeInterface>(
    const std::string& scheme, const std::string& description, const std::string& program)>;

// The machine's handler of "qrc://" links: the guest program installed in a folder, registered for
// every user through the system's scheme handler. A guest run registers it and removing the guest
// unregisters it, so both name it alike here.
// Threads: one call at a time; holds only the maker between calls.
class GuestUriHandlers : public platform::UriHandlers {
public:
    explicit GuestUriHandlers(UriSchemeMaker makeScheme);

    std::error_code RegisterGuest(const std::string& installFolder) override;
    std::error_code UnregisterGuest(const std::string& installFolder) override;

private:
    std::unique_ptr<::uri_scheme::UriSchemeInterface> GuestScheme(
        const std::string& installFolder) const;

    UriSchemeMaker m_makeScheme;
};

}  // namespace integration
