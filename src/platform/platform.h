#pragma once

#include <memory>

#include "platform/certificate_chain_engine.h"
#include "platform/installer_service.h"
#include "platform/kernel.h"
#include "platform/processes.h"

namespace platform {

// The operating-system services the engine is handed; a test replaces one where the system cannot
// be made to produce the situation it needs.
struct Platform {
    std::shared_ptr<const Kernel> kernel;
    std::shared_ptr<const CertificateChainEngine> certificates;
    std::shared_ptr<InstallerService> installer;
    std::shared_ptr<const Processes> processes;
};

// The services of the machine this runs on.
Platform LinuxPlatform();

}  // namespace platform
