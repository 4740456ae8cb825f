#pragma once

#include <string>

namespace portal {

// What the portal's configuration answer tells the later steps.
struct PortalConfiguration {
    std::string msiLocation;
    std::string mstLocation;
    std::string enrollmentKey;
    std::string portalUrl;
};

}  // namespace portal
