#include "engine/setup_engine.h"

#include <exception>
#include <utility>

#include "engine/page_messages.h"
#include "engine/step_result.h"
#include "logging/global_logger.h"
#include "logging/init_logging.h"
#include "portal/configurator.h"

SetupEngine::SetupEngine(std::shared_ptr<platform::MessageTarget> page, platform::Platform platform)
    : m_page(std::move(page)), m_platform(std::move(platform)) {
    init_logging(m_page);
}

SetupEngine::~SetupEngine() {
    // The run reads the members until it returns, so it must end before any of them is destroyed.
    if (m_task.valid()) m_task.wait();
}

void SetupEngine::Start() {
    if (m_task.valid()) return;
    try {
        m_task = std::async(std::launch::async, &SetupEngine::Run, this);
    } catch (...) {
        SETUP_LOG(file_and_window) << "Failed to initialize engine.";
        // Nothing ran, so there is nothing to clean up; the page still needs its end-of-run
        // message, or the wizard could never be closed.
        PostValues(*m_page, WM_SETUP_FINISHED, 0, 0);
    }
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

bool SetupEngine::Run() {
    const bool succeeded = RunSteps();
    CleanUp();
    return succeeded;
}

bool SetupEngine::RunSteps() {
    using Step = std::pair<const char*, std::function<std::int32_t()>>;
    const Step steps[] = {
        {"Initialize", [this] { return Initialize(); }},
        {"GetConfiguration", [this] { return GetConfiguration(); }},
        {"Download", [this] { return Download("msi", m_configurator->GetMsiLocation()); }},
        {"Download", [this] { return Download("mst", m_configurator->GetMstLocation()); }},
        {"Install", [this] { return Install(); }},
        {"UpdateConfiguration", [this] { return UpdateConfiguration(); }},
        {"FinishSetup", [this] { return FinishSetup(); }},
    };
    for (const auto& [name, step] : steps) {
        if (RunStep(name, step) != step_result::Ok) return false;
    }
    m_stop.exchange(true);
    return true;
}

std::int32_t SetupEngine::RunStep(const char* name, const std::function<std::int32_t()>& step) {
    // A step that throws (the random source failing, memory running out) ends the run like one that
    // failed, so the clean-up still runs and the page still learns that the run is over.
    try {
        return step();
    } catch (const std::exception& error) {
        SETUP_LOG(file_only) << name << "() stopped by an error: " << error.what();
    } catch (...) {
        SETUP_LOG(file_only) << name << "() stopped by an unknown error";
    }
    return ReportOutcome(step_result::StepThrew);
}

std::int32_t SetupEngine::GetConfiguration() {
    SETUP_LOG(file_and_window) << "Getting configuration...";
    m_configurator = std::make_shared<Configurator>(this, m_installerName, &TransferProgress,
                                                    m_platform.certificates);
    return ReportOutcome(m_configurator->RetrieveConfiguration(m_kind));
}

std::int32_t SetupEngine::ReportOutcome(std::int32_t result) const {
    // A cancelled step ends without an outcome line: the user asked for the stop.
    if (m_stop.load()) return result;
    SETUP_LOG(file_and_window) << (result == step_result::Ok ? "OK" : "Failed");
    return result;
}
