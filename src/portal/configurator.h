#pragma once

#include <string>

#include "portal/portal_configuration.h"

// The portal client of one run. Accessors hand out copies of what it learned.
class Configurator {
public:
    std::string GetMsiLocation() const { return m_configuration.msiLocation; }
    std::string GetMstLocation() const { return m_configuration.mstLocation; }
    std::string GetPortalUrl() const { return m_configuration.portalUrl; }

private:
    PortalConfiguration m_configuration;
};
