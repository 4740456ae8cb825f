#pragma once

#include <string_view>
#include <system_error>

namespace uri_scheme {

// Where a scheme is registered: the user's own classes or the machine's. Any other value, as a
// cast from an integer can make, fails every call cleanly.
enum RegistryTarget : int {
    current_user = 0,
    classes_root = 1,
};

// The operating system's handler of one URI scheme, pointing at our program.
// Threads: one call at a time per object; what an implementation holds, it says itself.
class UriSchemeInterface {
public:
    virtual ~UriSchemeInterface() = default;

    virtual bool IsRegistered(RegistryTarget target) const = 0;
    // Both return an error of the implementation's own category (say which in its header); no
    // error is success.
    virtual std::error_code Register(RegistryTarget target) = 0;
    virtual std::error_code Unregister(RegistryTarget target) = 0;
};

// A letter, then letters, digits, '+', '-' or '.': anything else could carry a path separator or a
// line break into the places a scheme's name is written to.
bool IsValidScheme(std::string_view scheme);

}  // namespace uri_scheme
