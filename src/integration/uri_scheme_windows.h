#pragma once

#include <memory>
#include <string>
#include <system_error>

#include "platform/registry.h"
#include "platform/uri_scheme.h"

namespace integration {

namespace uri_scheme {

// The category of the Windows system error numbers that WindowsUriScheme returns.
const std::error_category& WindowsCategory();

// The scheme's class key in the registry: its description, "URL Protocol", the icon and the open
// command. A failed call stops at the failing registry call and keeps what was written before it.
// Threads: one call at a time per object; owns copies of its strings and shares the registry.
class WindowsUriScheme : public ::uri_scheme::UriSchemeInterface {
public:
    // command is stored as given: the caller quotes the program and its "%1".
    WindowsUriScheme(std::shared_ptr<platform::Registry> registry, std::string scheme,
                     std::string description, std::string command);

    bool IsRegistered(::uri_scheme::RegistryTarget target) const override;
    std::error_code Register(::uri_scheme::RegistryTarget target) override;
    std::error_code Unregister(::uri_scheme::RegistryTarget target) override;

private:
    bool FieldsUsable() const;

    std::shared_ptr<platform::Registry> m_registry;
    std::string m_scheme;
    std::string m_description;
    std::string m_command;
};

}  // namespace uri_scheme

}  // namespace integration
