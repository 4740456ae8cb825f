#include "engine/setup_engine.h"
#include "engine/step_result.h"
#include "integration/guest_uri_scheme.h"
#include "logging/global_logger.h"

std::int32_t SetupEngine::FinishSetup() {
    switch (m_kind) {
        case InstallerKind::Host:
            return StartHost();
        case InstallerKind::Guest:
            RegisterUriScheme();
            return ShowPortalLink();
        default:
            return step_result::UnknownKind;
    }
}

std::int32_t SetupEngine::StartHost() {
    SETUP_LOG(file_and_window) << "Starting Host... ";
    const std::uint32_t error =
        m_platform.processes->StartDetached(m_installFolder + "/qhstw32.exe");
    if (error == 0) {
        SETUP_LOG(file_and_window) << "OK\n";
        return 0;
    }
    SETUP_LOG(window_only) << "Failed";
    SETUP_LOG(file_only) << "Failed (" << error << ")";
    return static_cast<std::int32_t>(error);
}

namespace {

// The system's text for an error, without its closing full stop.
std::string ErrorText(const std::error_code& error) {
    std::string text = error.message();
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text.empty() ? "Unknown error" : text;
}

}  // namespace

// "qrc://" links open the installed guest. A registration that fails does not fail the run: the
// guest registers itself when the user starts it once.
void SetupEngine::RegisterUriScheme() {
    uri_scheme::XdgUriScheme scheme = GuestUriScheme(m_installFolder);
    SETUP_LOG(window_only) << "Registering URI scheme...";
    const std::error_code result = scheme.Register(uri_scheme::classes_root);
    if (result) {
        SETUP_LOG(window_only)
            << "The installer did not succeed to register the URI scheme automatically. "
               "Please start the Guest once manually, to register it for handling qrc:// URIs.";
        SETUP_LOG(file_only) << "error: " << ErrorText(result);
        return;
    }
    SETUP_LOG(window_only) << "OK";
}
