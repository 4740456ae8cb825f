/*
 * Carries out a run's last step according to its side. A host run starts the installed host
 * program, detached, from the install folder and reports a start error as a process code. A guest
 * run tries to register the link handler, logging a failure without failing the run, and then
 * posts the portal address to the page. Any other side ends with an engine code.
 */
#include "engine/finish_step.h"

#include "engine/page_messages.h"
#include "logging/global_logger.h"
#include "portal/configurator.h"

namespace engine {

namespace {

StepCode StartHost(const RunContext& run) {
    SETUP_LOG(logging::file_and_window) << "Starting Host... ";
    const std::uint32_t error =
        run.platform.processes->StartDetached(run.installFolder + "/qhstw32.exe");
    // Zero from StartDetached means started and gives the default, successful step code.
    if (error == 0) {
        SETUP_LOG(logging::file_and_window) << "OK\n";
        return {};
    }
    SETUP_LOG(logging::window_only) << "Failed";
    SETUP_LOG(logging::file_only) << "Failed (" << error << ")";
    return {static_cast<std::int32_t>(error), CodeSource::Process};
}

// The system's text for an error, without its closing full stop.
std::string ErrorText(const std::error_code& error) {
    // For "Access is denied.\r\n" the loop drops the line breaks and the next line drops the full
    // stop, leaving "Access is denied"; text that ends up empty becomes "Unknown error".
    std::string text = error.message();
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text.empty() ? "Unknown error" : text;
}

// "qrc://" links open the installed guest. A registration that fails does not fail the run: the
// guest registers itself when the user starts it once.
void RegisterUriScheme(const RunContext& run) {
    SETUP_LOG(logging::window_only) << "Registering URI scheme...";
    const std::error_code result = run.platform.uriHandlers->RegisterGuest(run.installFolder);
    if (result) {
        SETUP_LOG(logging::window_only)
            << "The installer did not succeed to register the URI scheme automatically. "
               "Please start the Guest once manually, to register it for handling qrc:// URIs.";
        SETUP_LOG(logging::file_only) << "error: " << ErrorText(result);
        return;
    }
    SETUP_LOG(logging::window_only) << "OK";
}

StepCode ShowPortalLink(const RunContext& run) {
    PostText(*run.page, WM_SETUP_PORTAL_LINK, run.configurator->GetPortalUrl());
    return {};
}

}  // namespace

StepCode FinishStep(RunContext& run) {
    switch (run.side) {
        case portal::Side::Host:
            return StartHost(run);
        case portal::Side::Guest:
            RegisterUriScheme(run);
            return ShowPortalLink(run);
        // Only host and guest have a finishing action; any other side ends the run with
        // UnknownKind.
        default:
            return {step_result::UnknownKind, CodeSource::Engine};
    }
}

}  // namespace engine
