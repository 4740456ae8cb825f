#pragma once

#include <string>

#include "platform/uri_scheme.h"

namespace uri_scheme {

// The scheme's handler on a freedesktop system: a hidden desktop entry that opens the scheme's URLs
// with our program, made the default in mimeapps.list. classes_root is the machine's folders,
// current_user the user's XDG folders as the environment names them at each call.
// Threads: one call at a time per object, and none while the environment changes; owns its strings.
class XdgUriScheme : public UriSchemeInterface {
public:
    // program is the installed program's absolute path, written into the entry quoted.
    XdgUriScheme(std::string scheme, std::string description, std::string program);

    bool IsRegistered(RegistryTarget target) const override;
    std::error_code Register(RegistryTarget target) override;
    // Removes our entry and our default, and 2 when neither was there.
    std::error_code Unregister(RegistryTarget target) override;

private:
    std::string EntryName() const;
    bool FieldsUsable() const;
    std::string MimeType() const;
    std::string Entry() const;

    std::string m_scheme;
    std::string m_description;
    std::string m_program;
};

}  // namespace uri_scheme
