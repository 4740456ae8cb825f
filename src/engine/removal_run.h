#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/background_run.h"
#include "install/installed_products.h"
#include "platform/message_target.h"
#include "platform/package_installer_service.h"
#include "platform/platform.h"

namespace engine {

// What a removal is to take away, read from the installer's records before it asks.
struct RemovalRequest {
    portal::Side side = portal::Side::Other;          // the file name's; Other asks for every side
    bool recordsRead = false;                         // false when the records could not be listed
    std::vector<install::InstalledProduct> products;  // of that side, in the records' order
    std::vector<install::InstalledProduct>
        damaged;  // every damaged record, whatever side it claims
    // Why the setup's record of the sides installed was ignored, and where it is; empty when it
    // was not damaged.
    std::string sideRecordDamage;
    std::string sideRecordPath;
};

// How the removal ended, for the exit status and the outcome line.
struct RemovalOutcome {
    bool succeeded = false;
    // A cancel stopped it; one that came after the last product had gone changes nothing.
    bool cancelled = false;
    std::vector<install::InstalledProduct> removed;  // the products the installer took away
};

// The removal run: takes the requested products off the machine one after another, each through
// Uninstaller, unregisters a guest's qrc handler once the guest is gone, and stops at the first
// product that is not removed whole. Damaged records are reported and left alone; one that claims
// to be of a requested side makes the removal fail, since that side may still be installed. Every
// step goes to the log file and the page, and the last message is WM_SETUP_FINISHED.
// Threads: constructed, started, cancelled and destroyed on the main thread; the removal runs on a
// task of its own (BackgroundRun). The two share m_stop, the page, the log and the outcome.
class RemovalRun {
public:
    RemovalRun(std::shared_ptr<platform::MessageTarget> page, const platform::Platform& platform,
               RemovalRequest request);
    ~RemovalRun();

    RemovalRun(const RemovalRun&) = delete;
    RemovalRun& operator=(const RemovalRun&) = delete;

    // Launches the removal on its task. Call once. Without a log file it does not begin: the page
    // gets why and WM_SETUP_FINISHED at once, and the outcome is a failure.
    void Start();
    // Asks the removal to stop: the installer's next progress message is answered with a cancel,
    // which rolls the product being removed back, and no further product is begun.
    void Cancel();
    // Complete once WM_SETUP_FINISHED has been posted. Threads: any.
    RemovalOutcome Outcome() const;

private:
    void Run();
    bool RemoveAll(bool refused);
    bool RemoveEach(bool refused);
    bool RemoveOne(const install::InstalledProduct& product);
    // Whether a damaged record claims to be of a requested side.
    bool ReportDamagedRecords() const;
    void KeepRemoved(const install::InstalledProduct& product);
    void KeepEnd(bool succeeded);

    std::atomic<bool> m_stop{false};
    const std::shared_ptr<platform::MessageTarget> m_page;
    const std::shared_ptr<platform::PackageInstallerService> m_packageInstaller;
    const std::shared_ptr<const platform::Processes> m_processes;
    const std::shared_ptr<platform::UriHandlers> m_uriHandlers;
    const std::shared_ptr<const platform::MachinePaths> m_machinePaths;
    const RemovalRequest m_request;
    BackgroundRun<RemovalOutcome> m_background;
};

}  // namespace engine
