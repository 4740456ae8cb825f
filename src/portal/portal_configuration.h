#pragma once

#include <string>

// What the portal's configuration answer tells the later steps.
struct PortalConfiguration {
    std::string msiLocation;
    std::string mstLocation;
    std::string enrollmentKey;
    std::string portalUrl;
};
