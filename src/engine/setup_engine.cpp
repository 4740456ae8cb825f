#include "engine/setup_engine.h"

#include <exception>
#include <utility>
#include <vector>

#include "engine/page_messages.h"
#include "engine/step_result.h"
#include "install/installer.h"
#include "logging/global_logger.h"
#include "logging/init_logging.h"
#include "portal/configurator.h"

SetupEngine::SetupEngine(std::shared_ptr<platform::MessageTarget> page, platform::Platform platform,
                         Attendance attendance, SetupMode mode)
    : m_page(std::move(page)),
      m_mode(mode),
      m_platform(std::move(platform)),
      m_attendance(attendance) {
    init_logging(m_page, m_mode == SetupMode::Plan ? kPlanLogFileName : kLogFileName);
}

SetupEngine::~SetupEngine() {
    // The run reads the members until it returns, so it must end before any of them is destroyed.
    if (m_task.valid()) m_task.wait();
}

void SetupEngine::Start() {
    if (m_task.valid()) return;
    if (!LogFileOpen()) {
        RefuseWithoutLog();
        return;
    }
    try {
        m_task = std::async(std::launch::async, &SetupEngine::Run, this);
    } catch (...) {
        SETUP_LOG(file_and_window) << "Failed to initialize engine.";
        // Nothing ran, so there is nothing to clean up; the page still needs its end-of-run
        // message, or the wizard could never be closed.
        PostValues(*m_page, WM_SETUP_FINISHED, 0, 0);
    }
}

// Nothing has changed yet, and nothing will: what a run did would be known to nobody.
void SetupEngine::RefuseWithoutLog() {
    SETUP_LOG(file_and_window) << "The setup does not run without its log.";
    KeepOutcome(RunStep::Initialize, CodeSource::Engine, step_result::LogNotWritten, false);
    PostValues(*m_page, WM_SETUP_FINISHED, 0, 0);
}

bool SetupEngine::Cancel() {
    if (m_stop.load()) return true;
    SETUP_LOG(window_only) << "Cancelling...";
    m_stop.exchange(true);
    return true;
}

int SetupEngine::ShowPortalLink() {
    PostText(*m_page, WM_SETUP_PORTAL_LINK, m_configurator->GetPortalUrl());
    return 0;
}

namespace {

CodeSource ConfigurationSource(Configurator::Source source) {
    switch (source) {
        case Configurator::Source::Transfer:
            return CodeSource::Transfer;
        case Configurator::Source::PortalRefusal:
            return CodeSource::PortalRefusal;
        default:
            return CodeSource::Portal;
    }
}

}  // namespace

RunOutcome SetupEngine::Outcome() const {
    const std::lock_guard<std::mutex> lock(m_outcomeMutex);
    return m_outcome;
}

bool SetupEngine::Run() {
    m_stallSeconds = MachineStallLimitSeconds(m_attendance);
    const bool succeeded = RunSteps();
    if (m_mode == SetupMode::Plan) LogPlan(succeeded);
    CleanUp();
    return succeeded;
}

bool SetupEngine::RunSteps() {
    struct Step {
        RunStep step;
        const char* name;
        std::function<std::int32_t()> run;
    };
    std::vector<Step> steps = {
        {RunStep::Initialize, "Initialize", [this] { return Initialize(); }},
        {RunStep::GetConfiguration, "GetConfiguration", [this] { return GetConfiguration(); }},
        {RunStep::DownloadPackage, "Download",
         [this] { return Download("msi", m_configurator->GetMsiLocation()); }},
        {RunStep::DownloadTransform, "Download",
         [this] { return Download("mst", m_configurator->GetMstLocation()); }},
    };
    // A plan's check stands where the installation would, so that it fails as the installation's
    // step.
    if (m_mode == SetupMode::Plan) {
        steps.push_back({RunStep::Install, "PlanInstall", [this] { return PlanInstall(); }});
    } else {
        steps.push_back({RunStep::Install, "Install", [this] { return Install(); }});
        steps.push_back({RunStep::UpdateConfiguration, "UpdateConfiguration",
                         [this] { return UpdateConfiguration(); }});
        steps.push_back({RunStep::FinishSetup, "FinishSetup", [this] { return FinishSetup(); }});
    }
    for (const auto& [step, name, run] : steps) {
        bool threw = false;
        const std::int32_t code = RunOneStep(name, run, threw);
        if (code != step_result::Ok) {
            // Read before the clean-up, which may still see a late cancel.
            KeepOutcome(step, threw ? CodeSource::Engine : SourceOf(step), code, m_stop.load());
            return false;
        }
    }
    m_stop.exchange(true);
    KeepOutcome(RunStep::None, CodeSource::None, step_result::Ok, false);
    return true;
}

std::int32_t SetupEngine::RunOneStep(const char* name, const std::function<std::int32_t()>& step,
                                     bool& threw) {
    // A step that throws (the random source failing, memory running out) ends the run like one that
    // failed, so the clean-up still runs and the page still learns that the run is over.
    try {
        return step();
    } catch (const std::exception& error) {
        SETUP_LOG(file_only) << name << "() stopped by an error: " << error.what();
    } catch (...) {
        SETUP_LOG(file_only) << name << "() stopped by an unknown error";
    }
    threw = true;
    return ReportOutcome(step_result::StepThrew);
}

// Which layer the failed step's code belongs to; the objects the steps made know what they
// returned.
CodeSource SetupEngine::SourceOf(RunStep step) const {
    switch (step) {
        case RunStep::GetConfiguration:
            return ConfigurationSource(m_configurator->ResultSource());
        case RunStep::DownloadPackage:
        case RunStep::DownloadTransform:
            return CodeSource::Transfer;
        case RunStep::Install:
            return m_installer->BlockedByRunningGuest() ? CodeSource::RunningGuest
                                                        : CodeSource::Installer;
        case RunStep::UpdateConfiguration:
            return CodeSource::Integration;
        case RunStep::FinishSetup:
            return m_kind == InstallerKind::Host ? CodeSource::Process : CodeSource::Engine;
        default:
            return CodeSource::Engine;
    }
}

void SetupEngine::KeepOutcome(RunStep step, CodeSource source, std::int32_t code, bool cancelled) {
    RunOutcome outcome;
    outcome.succeeded = step == RunStep::None;
    outcome.cancelled = cancelled;
    outcome.step = step;
    outcome.source = source;
    outcome.code = code;
    outcome.kind = m_kind;
    if (outcome.succeeded) outcome.installFolder = m_installFolder;
    outcome.productCode = m_installedProduct;
    outcome.productName = m_productName;
    outcome.productVersion = m_productVersion;
    if (outcome.succeeded) outcome.removes = m_removes;
    const std::lock_guard<std::mutex> lock(m_outcomeMutex);
    m_outcome = std::move(outcome);
}

std::int32_t SetupEngine::GetConfiguration() {
    SETUP_LOG(file_and_window) << "Getting configuration...";
    m_configurator = std::make_shared<Configurator>(this, m_installerName, &TransferProgress,
                                                    m_platform.certificates, m_stallSeconds);
    return ReportOutcome(m_configurator->RetrieveConfiguration(m_kind));
}

std::int32_t SetupEngine::ReportOutcome(std::int32_t result) const {
    // A cancelled step ends without an outcome line: the user asked for the stop.
    if (m_stop.load()) return result;
    SETUP_LOG(file_and_window) << (result == step_result::Ok ? "OK" : "Failed");
    return result;
}
