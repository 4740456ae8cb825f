#include "engine/installer_ui_handler.h"

#include <algorithm>
#include <limits>

#include "engine/installer_information.h"
#include "engine/page_messages.h"
#include "engine/setup_engine.h"
#include "install/install_progress.h"
#include "logging/global_logger.h"
#include "logging/visible_text.h"

namespace {

// The installer's counts are any 32-bit values, and sums or negations of them need not fit: the
// arithmetic is done wide and the result kept to what a position can hold.
std::int32_t Clamped(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// Moves the bar by one accepted progress message, by its type in field 1.
void ShowInstallProgress(InstallProgressState& state, platform::MessageTarget& page) {
    const std::int32_t* fields = state.fields;
    switch (fields[0]) {
        case 0: {  // reset: a new phase of fields[1] ticks, backwards when fields[2] is not 0
            state.total = fields[1];
            state.forward = fields[2] == 0;
            state.start = state.forward ? 0 : state.total;
            PostValues(page, WM_SETUP_RANGE, 0, state.total);
            const std::int32_t position = state.scriptInProgress ? state.total : state.start;
            PostValues(page, WM_SETUP_POSITION, static_cast<std::uint32_t>(position), 0);
            state.position = 0;
            state.scriptInProgress = fields[3] == 1;
            return;
        }
        case 1:  // action information: the step of each action message
            if (fields[2] != 0) {
                const std::int32_t step =
                    state.forward ? fields[1] : Clamped(-std::int64_t{fields[1]});
                PostValues(page, WM_SETUP_STEP, static_cast<std::uint32_t>(step), 0);
            }
            return;
        case 2:  // progress report
            if (state.total == 0) return;
            state.position = Clamped(std::int64_t{state.position} + fields[1]);
            PostValues(page, WM_SETUP_POSITION,
                       static_cast<std::uint32_t>(
                           state.forward ? state.position
                                         : Clamped(std::int64_t{state.total} - state.position)),
                       0);
            return;
        default:
            return;
    }
}

// Moves the bar by one progress message; the answer to the installer, a cancel once one is asked.
int FollowProgress(const char* text, InstallProgressState& state, platform::MessageTarget& page,
                   bool cancelled) {
    if (ParseProgressFields(text, state)) ShowInstallProgress(state, page);
    return cancelled ? platform::IDCANCEL : platform::IDOK;
}

// The installer ends the programs that run from files it replaces or removes and says so; that
// goes to the log, as what the machine ran before and no longer does.
void LogEndedProgram(const std::string& text) {
    if (text.starts_with(platform::kEndedProgramInfo)) SETUP_LOG(file_only) << VisibleText(text);
}

}  // namespace

void SetupEngine::TakeInstallerInformation(const std::string& text) {
    if (const auto folder = ValueAfterMarker(text, "SOURCELIST = ")) {
        SETUP_LOG(file_only) << "Folder: " << *folder;
        m_installFolder = *folder;
    }
    if (const auto overwrite = ValueAfterMarker(text, "KxInstallOverwrite = ")) {
        SETUP_LOG(file_only) << "Overwrite: " << *overwrite;
        if (*overwrite == "1") {
            SETUP_LOG(window_only) << "The destination folder already contains an existing program "
                                      "that cannot be overwritten.";
        }
    }
    if (const auto product = ReportedProperty(text, "ProductCode")) m_installedProduct = *product;
    if (const auto upgrade = ReportedProperty(text, "UpgradeCode"))
        m_installedUpgradeCode = *upgrade;
    if (const auto name = ReportedProperty(text, "ProductName")) m_productName = *name;
    if (const auto version = ReportedProperty(text, "ProductVersion")) m_productVersion = *version;
}

int InstallerUiHandler(void* context, std::uint32_t messageType, const char* message) {
    auto& engine = *static_cast<SetupEngine*>(context);
    const bool cancelled = engine.m_stop.load();
    const std::string text = message != nullptr ? message : "";
    switch (messageType & 0xFF000000u) {
        case platform::INSTALLMESSAGE_INFO:
            LogEndedProgram(text);
            engine.TakeInstallerInformation(text);
            return platform::IDOK;
        case platform::INSTALLMESSAGE_WARNING:
            SETUP_LOG(file_only) << "DoInstall() warning: " << text;
            return platform::IDOK;
        case platform::INSTALLMESSAGE_PROGRESS:
            return FollowProgress(text.c_str(), engine.m_installProgress, *engine.m_page,
                                  cancelled);
        default:
            return platform::IDOK;
    }
}

int RemovalUiHandler(void* context, std::uint32_t messageType, const char* message) {
    auto& removal = *static_cast<RemovalProgress*>(context);
    if ((messageType & 0xFF000000u) == platform::INSTALLMESSAGE_INFO && message != nullptr) {
        LogEndedProgram(message);
    }
    if ((messageType & 0xFF000000u) != platform::INSTALLMESSAGE_PROGRESS) return platform::IDOK;
    return FollowProgress(message, removal.state, removal.page, removal.stop.load());
}
