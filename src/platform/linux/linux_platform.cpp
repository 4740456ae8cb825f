#include "platform/linux/linux_platform.h"

#include "integration/guest_uri_scheme.h"
#include "packages/package_installer.h"
#include "packages/recorded_products.h"
#include "platform/linux/linux_instance_lock.h"
#include "platform/linux/linux_kernel.h"
#include "platform/linux/linux_processes.h"
#include "platform/linux/openssl_chain_engine.h"
#include "platform/machine_paths.h"

namespace platform {

Platform LinuxPlatform() {
    return Platform{std::make_shared<LinuxKernel>(),
                    std::make_shared<OpenSslChainEngine>(),
                    std::make_shared<PackageInstaller>(),
                    std::make_shared<LinuxProcesses>(),
                    std::make_shared<RecordedProducts>(InstallerStateFolder()),
                    std::make_shared<XdgGuestUriHandlers>(),
                    std::make_shared<LinuxInstanceLock>()};
}

}  // namespace platform
