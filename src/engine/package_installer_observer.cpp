#include "engine/package_installer_observer.h"

#include <algorithm>
#include <limits>

#include "engine/page_messages.h"
#include "engine/run_context.h"
#include "logging/global_logger.h"
#include "logging/visible_text.h"

namespace engine {

namespace {

// The installer's counts are any 32-bit values, and sums or negations of them need not fit: the
// arithmetic is done wide and the result kept to what a position can hold.
std::int32_t Clamped(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

void PostPosition(platform::MessageTarget& page, std::int32_t position) {
    PostValues(page, WM_SETUP_POSITION, static_cast<std::uint32_t>(position), 0);
}

// An existing program in the folder is what the package's overwrite flag warns of; the
// administrator sees the warning on the page as well.
void LogOverwrite(const std::string& overwrite) {
    SETUP_LOG(logging::file_only) << "Overwrite: " << overwrite;
    if (overwrite == "1") {
        SETUP_LOG(logging::window_only)
            << "The destination folder already contains an existing program "
               "that cannot be overwritten.";
    }
}

}  // namespace

PackageInstallerObserver::PackageInstallerObserver(RunContext& run)
    : m_page(*run.page), m_stop(run.stop), m_progress(run.installProgress), m_run(&run) {}

PackageInstallerObserver::PackageInstallerObserver(platform::MessageTarget& page,
                                                   const std::atomic<bool>& stop)
    : m_page(page), m_stop(stop), m_progress(m_ownProgress), m_run(nullptr) {}

// A phase that follows the script's starts the bar at its end.
bool PackageInstallerObserver::PhaseBegins(std::int32_t total, bool backward, bool scripted) {
    m_progress.total = total;
    m_progress.forward = !backward;
    m_progress.start = m_progress.forward ? 0 : total;
    PostValues(m_page, WM_SETUP_RANGE, 0, total);
    PostPosition(m_page, m_progress.scriptInProgress ? total : m_progress.start);
    m_progress.position = 0;
    m_progress.scriptInProgress = scripted;
    return KeepGoing();
}

bool PackageInstallerObserver::ActionStep(std::int32_t step) {
    const std::int32_t signedStep = m_progress.forward ? step : Clamped(-std::int64_t{step});
    PostValues(m_page, WM_SETUP_STEP, static_cast<std::uint32_t>(signedStep), 0);
    return KeepGoing();
}

// Before any phase there is no range for the bar to move in.
bool PackageInstallerObserver::Advanced(std::int32_t ticks) {
    if (m_progress.total == 0) return KeepGoing();
    m_progress.position = Clamped(std::int64_t{m_progress.position} + ticks);
    PostPosition(m_page, m_progress.forward
                             ? m_progress.position
                             : Clamped(std::int64_t{m_progress.total} - m_progress.position));
    return KeepGoing();
}

bool PackageInstallerObserver::KeepGoing() {
    return !m_stop.load();
}

// What the machine ran before and no longer does belongs in the log; its file name is the
// package's to choose, so it is shown escaped.
void PackageInstallerObserver::ProgramEnded(const platform::EndedProgram& ended) {
    SETUP_LOG(logging::file_only) << logging::VisibleText(platform::EndedProgramLine(ended));
}

void PackageInstallerObserver::Warning(const std::string& text) {
    SETUP_LOG(logging::file_only) << "DoInstall() warning: " << text;
}

// The log tells the overwrite flag before the folder, the order the installer has always
// reported its properties in (by name).
void PackageInstallerObserver::ProductResolved(const platform::InstalledProduct& product) {
    if (product.overwrite) LogOverwrite(*product.overwrite);
    if (product.folder) SETUP_LOG(logging::file_only) << "Folder: " << *product.folder;
    if (m_run == nullptr) return;
    if (product.folder) m_run->installFolder = *product.folder;
    m_run->installedProduct = product.productCode;
    m_run->installedUpgradeCode = product.upgradeCode;
    m_run->productName = product.name;
    m_run->productVersion = product.version;
}

}  // namespace engine
