#include "packages/package_installer.h"
#include "platform/linux/linux_kernel.h"
#include "platform/linux/linux_processes.h"
#include "platform/linux/openssl_chain_engine.h"
#include "platform/platform.h"

namespace platform {

Platform LinuxPlatform() {
    return Platform{std::make_shared<LinuxKernel>(), std::make_shared<OpenSslChainEngine>(),
                    std::make_shared<PackageInstaller>(), std::make_shared<LinuxProcesses>()};
}

}  // namespace platform
