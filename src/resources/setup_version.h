#pragma once

#include <string_view>

namespace resources {

// The setup utility's own version ("1.2.3"), the project's version when it was built. It is not
// the version of the product a run installs: that comes from the package.
std::string_view SetupVersion();

}  // namespace resources
