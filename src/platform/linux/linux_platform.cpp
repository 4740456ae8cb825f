/*
 * Assembles the Linux platform from one object per service, wiring the shared ones into the
 * services that need them.
 */
#include "platform/linux/linux_platform.h"

#include "integration/guest_uri_scheme.h"
#include "packages/package_installer.h"
#include "packages/recorded_products.h"
#include "platform/linux/linux_instance_lock.h"
#include "platform/linux/linux_kernel.h"
#include "platform/linux/linux_machine_paths.h"
#include "platform/linux/linux_owner_only_files.h"
#include "platform/linux/linux_processes.h"
#include "platform/linux/openssl_chain_engine.h"
#include "platform/linux/xdg_uri_scheme.h"
#include "platform/publishers_file.h"

namespace platform {
namespace {

// The desktop's own handler of a scheme, a desktop entry made the default in mimeapps.list.
std::unique_ptr<uri_scheme::UriSchemeInterface> DesktopUriScheme(const std::string& scheme,
                                                                 const std::string& description,
                                                                 const std::string& program) {
    return std::make_unique<uri_scheme::XdgUriScheme>(scheme, description, program);
}

}  // namespace

// One paths object and one chain engine serve the whole platform. The publishers file gets both.
// The recorded products get the state folder as a string read here, once, so QUARN_PLATFORM_ROOT
// is taken as it stands at this call.
Platform LinuxPlatform() {
    auto paths = std::make_shared<LinuxMachinePaths>();
    auto chains = std::make_shared<OpenSslChainEngine>();
    // The arguments are positional, so their order must match what Platform expects. The URI
    // handlers receive DesktopUriScheme as a function that makes an XDG handler from a scheme, a
    // description and a program.
    return Platform{std::make_shared<LinuxKernel>(),
                    chains,
                    std::make_shared<PublishersFile>(chains, paths),
                    std::make_shared<packages::PackageInstaller>(),
                    std::make_shared<LinuxProcesses>(),
                    std::make_shared<packages::RecordedProducts>(paths->InstallerStateFolder()),
                    std::make_shared<integration::GuestUriHandlers>(DesktopUriScheme),
                    std::make_shared<LinuxInstanceLock>(),
                    paths,
                    std::make_shared<LinuxOwnerOnlyFiles>()};
}

}  // namespace platform
