#pragma once

#include <memory>

#include "platform/certificate_chain_engine.h"
#include "platform/instance_lock.h"
#include "platform/kernel.h"
#include "platform/machine_paths.h"
#include "platform/owner_only_files.h"
#include "platform/package_installer_service.h"
#include "platform/processes.h"
#include "platform/product_listing.h"
#include "platform/publisher_anchors.h"
#include "platform/uri_handlers.h"

namespace platform {

// The operating-system services a run is handed, put together once where the program starts; a
// test replaces one where the system cannot be made to produce the situation it needs.
struct Platform {
    std::shared_ptr<const Kernel> kernel;
    std::shared_ptr<const CertificateChainEngine> certificates;
    std::shared_ptr<const PublisherAnchorStore> publisherAnchors;
    std::shared_ptr<PackageInstallerService> packageInstaller;
    std::shared_ptr<const Processes> processes;
    std::shared_ptr<const ProductListing> products;
    std::shared_ptr<UriHandlers> uriHandlers;
    std::shared_ptr<InstanceLock> instanceLock;
    std::shared_ptr<const MachinePaths> machinePaths;
    std::shared_ptr<const OwnerOnlyFiles> ownerOnlyFiles;
};

}  // namespace platform
