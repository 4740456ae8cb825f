#include "integration/guest_uri_scheme.h"

#include "integration/profile_files.h"

uri_scheme::XdgUriScheme GuestUriScheme(const std::string& installFolder) {
    return uri_scheme::XdgUriScheme("qrc", "URL:Quarn Remote Control Protocol",
                                    JoinInstallPath(installFolder, "qgstw32.exe"));
}

std::error_code XdgGuestUriHandlers::RegisterGuest(const std::string& installFolder) {
    return GuestUriScheme(installFolder).Register(uri_scheme::classes_root);
}

std::error_code XdgGuestUriHandlers::UnregisterGuest(const std::string& installFolder) {
    return GuestUriScheme(installFolder).Unregister(uri_scheme::classes_root);
}
