#include "platform/windows/windows_platform.h"

#include <algorithm>
#include <memory>
#include <string>

#include "integration/guest_uri_scheme.h"
#include "integration/uri_scheme_windows.h"
#include "platform/publishers_file.h"
#include "platform/windows/crypto_api_chain_engine.h"
#include "platform/windows/windows_instance_lock.h"
#include "platform/windows/windows_kernel.h"
#include "platform/windows/windows_machine_paths.h"
#include "platform/windows/windows_owner_only_files.h"
#include "platform/windows/windows_package_installer.h"
#include "platform/windows/windows_processes.h"
#include "platform/windows/windows_product_listing.h"
#include "platform/windows/windows_registry.h"

namespace platform {
namespace {

// The command the shell runs for a link: the program quoted, as its path may hold blanks, and
// the link as its one argument. The path is written with the system's own separator, which the
// shell's users (and the guest, reading its own command) expect.
std::string OpenCommand(std::string program) {
    std::replace(program.begin(), program.end(), '/', '\\');
    return "\"" + program + "\" \"/URI:%1\"";
}

// The scheme's class key in the machine's registry.
std::unique_ptr<uri_scheme::UriSchemeInterface> RegistryUriScheme(const std::string& scheme,
                                                                  const std::string& description,
                                                                  const std::string& program) {
    return std::make_unique<integration::uri_scheme::WindowsUriScheme>(
        std::make_shared<WindowsRegistry>(), scheme, description, OpenCommand(program));
}

}  // namespace

Platform WindowsPlatform() {
    auto paths = std::make_shared<WindowsMachinePaths>();
    auto chains = std::make_shared<CryptoApiChainEngine>();
    return Platform{std::make_shared<WindowsKernel>(),
                    chains,
                    std::make_shared<PublishersFile>(chains, paths),
                    std::make_shared<WindowsPackageInstaller>(),
                    std::make_shared<WindowsProcesses>(),
                    std::make_shared<WindowsProductListing>(),
                    std::make_shared<integration::GuestUriHandlers>(RegistryUriScheme),
                    std::make_shared<WindowsInstanceLock>(),
                    paths,
                    std::make_shared<WindowsOwnerOnlyFiles>()};
}

}  // namespace platform
