/*
 * Registers and unregisters the guest program's link scheme for every user through the classes
 * root. Both calls build the handler afresh from the same scheme, description and program path.
 */
#include "integration/guest_uri_scheme.h"

#include <utility>

#include "integration/profile_files.h"

namespace integration {

GuestUriHandlers::GuestUriHandlers(UriSchemeMaker makeScheme)
    : m_makeScheme(std::move(makeScheme)) {}

std::error_code GuestUriHandlers::RegisterGuest(const std::string& installFolder) {
    return GuestScheme(installFolder)->Register(::uri_scheme::classes_root);
}

std::error_code GuestUriHandlers::UnregisterGuest(const std::string& installFolder) {
    return GuestScheme(installFolder)->Unregister(::uri_scheme::classes_root);
}

std::unique_ptr<::uri_scheme::UriSchemeInterface> GuestUriHandlers::GuestScheme(
    const std::string& installFolder) const {
    // The path joins the folder and the program name with at most one separator.
    return m_makeScheme("qrc", "URL:Quarn Remote Control Protocol",
                        JoinInstallPath(installFolder, "qgstw32.exe"));
}

}  // namespace integration
