#include "engine/setup_engine.h"

#include <exception>
#include <utility>
#include <vector>

#include "engine/clean_up_step.h"
#include "engine/configuration_step.h"
#include "engine/download_step.h"
#include "engine/finish_step.h"
#include "engine/initialize_step.h"
#include "engine/install_step.h"
#include "engine/page_messages.h"
#include "engine/plan_step.h"
#include "engine/step_result.h"
#include "engine/update_configuration_step.h"
#include "logging/global_logger.h"
#include "logging/init_logging.h"

namespace engine {

SetupEngine::SetupEngine(std::shared_ptr<platform::MessageTarget> page, platform::Platform platform,
                         Attendance attendance, SetupMode mode)
    : m_run(std::move(page), std::move(platform), attendance, mode),
      m_background(m_run.page, m_run.stop,
                   {"The setup does not run without its log.", "Failed to initialize engine."}) {
    logging::init_logging(m_run.page, m_run.mode == SetupMode::Plan ? logging::kPlanLogFileName
                                                                    : logging::kLogFileName);
}

SetupEngine::~SetupEngine() {
    // The run reads the context until it returns, so it must end before the context is destroyed.
    m_background.Wait();
}

void SetupEngine::Start() {
    m_background.Start([this] { Run(); }, [this] { KeepRefusal(); });
}

// A run refused for want of its log ends at its first step, as one whose log failed there would.
void SetupEngine::KeepRefusal() {
    KeepOutcome(RunStep::Initialize, CodeSource::Engine, step_result::LogNotWritten, false);
}

bool SetupEngine::Cancel() {
    m_background.Cancel();
    return true;
}

RunOutcome SetupEngine::Outcome() const {
    return m_background.Kept();
}

void SetupEngine::Run() {
    m_run.stallSeconds = MachineStallLimitSeconds(m_run.attendance, *m_run.platform.machinePaths);
    const bool succeeded = RunSteps();
    if (m_run.mode == SetupMode::Plan) LogPlan(m_run, succeeded);
    CleanUpStep(m_run);
}

bool SetupEngine::RunSteps() {
    struct NamedStep {
        RunStep step;
        const char* name;
        Step run;
    };
    std::vector<NamedStep> steps = {
        {RunStep::Initialize, "Initialize", &InitializeStep},
        {RunStep::GetConfiguration, "GetConfiguration", &ConfigurationStep},
        {RunStep::DownloadPackage, "Download", &DownloadPackageStep},
        {RunStep::DownloadTransform, "Download", &DownloadTransformStep},
    };
    // A plan's check stands where the installation would, so that it fails as the installation's
    // step.
    if (m_run.mode == SetupMode::Plan) {
        steps.push_back({RunStep::Install, "PlanInstall", &PlanStep});
    } else {
        steps.push_back({RunStep::Install, "Install", &InstallStep});
        steps.push_back(
            {RunStep::UpdateConfiguration, "UpdateConfiguration", &UpdateConfigurationStep});
        steps.push_back({RunStep::FinishSetup, "FinishSetup", &FinishStep});
    }
    for (const auto& [step, name, run] : steps) {
        const StepCode result = RunOneStep(name, run);
        if (!result.Succeeded()) {
            // Read before the clean-up, which may still see a late cancel.
            KeepOutcome(step, result.source, result.code, m_run.stop.load());
            return false;
        }
    }
    m_run.stop.exchange(true);
    KeepOutcome(RunStep::None, CodeSource::None, step_result::Ok, false);
    return true;
}

StepCode SetupEngine::RunOneStep(const char* name, Step step) {
    // A step that throws (the random source failing, memory running out) ends the run like one that
    // failed, so the clean-up still runs and the page still learns that the run is over.
    try {
        return step(m_run);
    } catch (const std::exception& error) {
        SETUP_LOG(logging::file_only) << name << "() stopped by an error: " << error.what();
    } catch (...) {
        SETUP_LOG(logging::file_only) << name << "() stopped by an unknown error";
    }
    return {ReportOutcome(m_run, step_result::StepThrew), CodeSource::Engine};
}

void SetupEngine::KeepOutcome(RunStep step, CodeSource source, std::int32_t code, bool cancelled) {
    RunOutcome outcome;
    outcome.succeeded = step == RunStep::None;
    outcome.cancelled = cancelled;
    outcome.step = step;
    outcome.source = source;
    outcome.code = code;
    outcome.side = m_run.side;
    if (outcome.succeeded) outcome.installFolder = m_run.installFolder;
    outcome.productCode = m_run.installedProduct;
    outcome.productName = m_run.productName;
    outcome.productVersion = m_run.productVersion;
    if (outcome.succeeded) outcome.removes = m_run.removes;
    m_background.Keep(std::move(outcome));
}

}  // namespace engine
