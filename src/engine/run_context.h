#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/run_outcome.h"
#include "engine/stall_limit.h"
#include "engine/transfer_progress.h"
#include "install/install_progress.h"
#include "platform/message_target.h"
#include "platform/platform.h"
#include "portal/setup_file_name.h"
#include "portal/side.h"

namespace portal {
class Configurator;
}  // namespace portal
namespace install {
class Downloader;
class ProductInstallation;
}  // namespace install

namespace engine {

// What a run does: install, or only find out what an installation would do (a plan: it asks the
// portal, downloads and checks the package as an installation would, then stops short of the first
// change and cleans up).
enum class SetupMode { Install, Plan };

// What the steps of one run share: what the run was given, and what each step leaves for the later
// ones; the installer's observer (PackageInstallerObserver) moves its bar and fills in the product.
// Threads: the steps use it on the run's task; stop is set from any thread, and the page takes
// messages from any.
struct RunContext {
    RunContext(std::shared_ptr<platform::MessageTarget> runPage, platform::Platform runPlatform,
               Attendance runAttendance = Attendance::Watched,
               SetupMode runMode = SetupMode::Install);

    RunContext(const RunContext&) = delete;
    RunContext& operator=(const RunContext&) = delete;

    std::atomic<bool> stop{false};
    const std::shared_ptr<platform::MessageTarget> page;
    const platform::Platform platform;
    const Attendance attendance;
    const SetupMode mode;
    long stallSeconds = 0;  // of every transfer; read from setup.conf as the run starts
    TransferProgress transferProgress{*this};  // what every transfer of the run reports to

    portal::SetupFileName setupFileName;  // read once, as the run starts
    portal::Side side = portal::Side::Other;
    std::string workFolder;  // empty until the run created it, and then its own to remove
    std::shared_ptr<portal::Configurator> configurator;
    std::shared_ptr<install::Downloader> downloader;
    std::shared_ptr<install::ProductInstallation> installation;
    std::string installFolder;
    std::string installedProduct;      // the product code the installer reported last
    std::string installedUpgradeCode;  // and its upgrade code
    std::string productName;           // and the product's name and version
    std::string productVersion;
    install::InstallProgressState installProgress;  // of the installation step
    std::vector<EarlierProduct> removes;            // what a plan found a run would remove
};

// Ends a step with its outcome line, "OK" or "Failed", and passes result on. A cancelled step ends
// without one: the user asked for the stop.
std::int32_t ReportOutcome(const RunContext& run, std::int32_t result);

}  // namespace engine
