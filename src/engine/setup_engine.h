#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/run_outcome.h"
#include "engine/stall_limit.h"
#include "install/install_progress.h"
#include "platform/message_target.h"
#include "platform/platform.h"
#include "portal/installer_kind.h"

class Configurator;
class Downloader;
class Installer;

// What a run does: install, or only find out what an installation would do (a plan: it asks the
// portal, downloads and checks the package as an installation would, then stops short of the first
// change and cleans up).
enum class SetupMode { Install, Plan };

// The installation workflow: runs its steps in a fixed order on one background task, stops at the
// first step that fails, and always ends with the clean-up step, whose last act is
// WM_SETUP_FINISHED. Threads: constructed, started, cancelled and destroyed on the user-interface
// thread; every step runs on the background task. The two share only m_stop, m_page, the log and
// the outcome.
class SetupEngine {
public:
    // attendance decides, with setup.conf, how long a transfer may receive nothing. A plan logs to
    // kPlanLogFileName, so it never overwrites the log of a run.
    SetupEngine(std::shared_ptr<platform::MessageTarget> page, platform::Platform platform,
                Attendance attendance = Attendance::Watched, SetupMode mode = SetupMode::Install);
    ~SetupEngine();

    SetupEngine(const SetupEngine&) = delete;
    SetupEngine& operator=(const SetupEngine&) = delete;

    // Launches the run on its background task. Call once. Without a log file (init_logging could
    // open none) the run does not start: the page gets why and WM_SETUP_FINISHED at once.
    void Start();
    // Asks the run to stop at the next point that polls the stop flag. Always true.
    bool Cancel();
    // Posts WM_SETUP_PORTAL_LINK with the portal URL of the configuration; returns 0.
    int ShowPortalLink();
    // What the run came to; complete once WM_SETUP_FINISHED has been posted, empty before.
    // Threads: any.
    RunOutcome Outcome() const;

private:
    friend int TransferProgress(void* context, std::int64_t downloadTotal, std::int64_t downloadNow,
                                std::int64_t uploadTotal, std::int64_t uploadNow);
    friend int InstallerUiHandler(void* context, std::uint32_t messageType, const char* message);
    friend class SetupEngineTestPeer;

    bool Run();
    void RefuseWithoutLog();
    bool RunSteps();
    std::int32_t RunOneStep(const char* name, const std::function<std::int32_t()>& step,
                            bool& threw);
    CodeSource SourceOf(RunStep step) const;
    void KeepOutcome(RunStep step, CodeSource source, std::int32_t code, bool cancelled);

    std::int32_t Initialize();
    std::int32_t GetConfiguration();
    std::int32_t Download(const std::string& name, const std::string& url);
    std::int32_t Install();
    std::int32_t PlanInstall();
    void LogPlan(bool succeeded) const;
    std::shared_ptr<Installer> MakeInstaller();
    std::string InstallCommandLine() const;
    std::int32_t UpdateConfiguration();
    std::int32_t FinishSetup();
    std::int32_t WriteProfileFiles();
    std::int32_t StartHost();
    void RegisterUriScheme();
    std::int32_t CleanUp();

    std::int32_t ReportOutcome(std::int32_t result) const;
    void TakeInstallerInformation(const std::string& text);
    std::string WorkFolderPath() const;
    void RemoveWorkFolder() const;

    std::atomic<bool> m_stop{false};
    const std::shared_ptr<platform::MessageTarget> m_page;
    std::shared_ptr<Configurator> m_configurator;
    std::shared_ptr<Downloader> m_downloader;
    std::shared_ptr<Installer> m_installer;
    std::string m_installerName;
    std::string m_workFolder;
    std::string m_installFolder;
    std::string m_installedProduct;      // the product code the installer reported last
    std::string m_installedUpgradeCode;  // and its upgrade code
    std::string m_productName;           // and the product's name and version
    std::string m_productVersion;
    InstallProgressState m_installProgress;  // of the installation step, on the engine's task
    std::future<bool> m_task;
    InstallerKind m_kind = InstallerKind::Other;
    const SetupMode m_mode;
    std::vector<EarlierProduct> m_removes;  // what a plan found a run would remove
    const platform::Platform m_platform;
    const Attendance m_attendance;
    long m_stallSeconds = 0;  // of every transfer; read from setup.conf as the run starts
    mutable std::mutex m_outcomeMutex;
    RunOutcome m_outcome;  // under m_outcomeMutex
};

// Progress of every portal request and download, with the transfer library's progress signature and
// the engine as context. Drives the page's progress bar; a non-zero result aborts the transfer.
int TransferProgress(void* context, std::int64_t downloadTotal, std::int64_t downloadNow,
                     std::int64_t uploadTotal, std::int64_t uploadNow);
