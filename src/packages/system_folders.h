#pragma once

#include <string>

namespace packages {

// Whether folder (absolute, without "." or ".." parts or a trailing slash) is one that belongs to
// the system or to every user rather than to one product: the root, any top-level folder, a user's
// home folder, and the well-known folders below /usr, /var and /etc that programs share. A product
// installed into one of them would own what is not its own, and its removal would take it. Under
// QUARN_PLATFORM_ROOT the same folders inside the root count as well.
bool IsSystemFolder(const std::string& folder);

}  // namespace packages
