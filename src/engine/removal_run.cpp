#include "engine/removal_run.h"

#include <exception>
#include <system_error>
#include <utility>

#include "engine/package_installer_observer.h"
#include "engine/page_messages.h"
#include "install/uninstaller.h"
#include "logging/global_logger.h"
#include "logging/init_logging.h"

namespace engine {

namespace {

// A damaged record names a side only when it claimed one.
bool Requested(const install::InstalledProduct& record, portal::Side side) {
    return record.side != portal::Side::Other &&
           (side == portal::Side::Other || record.side == side);
}

std::string NothingToRemove(portal::Side side) {
    if (side == portal::Side::Other) {
        return "No Quarn Remote Control product is installed on this machine; nothing to remove.";
    }
    return std::string(install::SideProductName(side)) +
           " is not installed on this machine; nothing to remove.";
}

// The handler goes only once its guest has: until then, links still open a program that is there.
// One that is not registered (its registration failed, or someone took it away) needs no undoing.
bool UnregisterUriScheme(platform::UriHandlers& handlers, const install::InstalledProduct& guest) {
    SETUP_LOG(logging::file_and_window) << "Unregistering URI scheme...";
    const std::error_code result = handlers.UnregisterGuest(guest.folder);
    const bool unregistered = !result || result == std::errc::no_such_file_or_directory;
    if (!unregistered) SETUP_LOG(logging::file_only) << "error: " << result.message();
    SETUP_LOG(logging::file_and_window) << (unregistered ? "OK" : "Failed");
    return unregistered;
}

}  // namespace

RemovalRun::RemovalRun(std::shared_ptr<platform::MessageTarget> page,
                       const platform::Platform& platform, RemovalRequest request)
    : m_page(std::move(page)),
      m_packageInstaller(platform.packageInstaller),
      m_processes(platform.processes),
      m_uriHandlers(platform.uriHandlers),
      m_machinePaths(platform.machinePaths),
      m_request(std::move(request)),
      m_background(m_page, m_stop,
                   {"The removal does not run without its log.", "Failed to start the removal."}) {
    logging::init_logging(m_page);
}

RemovalRun::~RemovalRun() {
    // The removal reads the members until it returns, so it must end before any of them goes.
    m_background.Wait();
}

void RemovalRun::Start() {
    m_background.Start([this] { Run(); });
}

void RemovalRun::Cancel() {
    m_background.Cancel();
}

RemovalOutcome RemovalRun::Outcome() const {
    return m_background.Kept();
}

void RemovalRun::Run() {
    const bool refused = ReportDamagedRecords();
    KeepEnd(RemoveAll(refused));
    PostValues(*m_page, WM_SETUP_FINISHED, 0, 0);
}

// An error that escapes (memory running out) ends the removal like a failed step, so the page
// still learns that it is over.
bool RemovalRun::RemoveAll(bool refused) {
    try {
        return RemoveEach(refused);
    } catch (const std::exception& error) {
        SETUP_LOG(logging::file_only) << "Uninstall stopped by an error: " << error.what();
    } catch (...) {
        SETUP_LOG(logging::file_only) << "Uninstall stopped by an unknown error";
    }
    return false;
}

// The products that can be removed still are; a damaged record of a requested side is what keeps
// the removal from succeeding.
bool RemovalRun::RemoveEach(bool refused) {
    if (!m_request.recordsRead) {
        SETUP_LOG(logging::file_and_window)
            << "The installer's records cannot be read, so what is installed is unknown.";
        return false;
    }
    if (m_request.products.empty()) {
        if (!refused) SETUP_LOG(logging::file_and_window) << NothingToRemove(m_request.side);
        return !refused;
    }
    for (const install::InstalledProduct& product : m_request.products) {
        if (m_stop.load() || !RemoveOne(product)) return false;
    }
    return !refused;
}

bool RemovalRun::RemoveOne(const install::InstalledProduct& product) {
    SETUP_LOG(logging::file_and_window) << "Removing " << product.name << " " << product.version
                                        << " from " << product.folder << "...";
    PackageInstallerObserver observer(*m_page, m_stop);
    install::Uninstaller uninstaller(observer, m_packageInstaller, m_processes, m_machinePaths);
    const install::Uninstaller::Result result = uninstaller.Remove(product);
    if (result != install::Uninstaller::Result::Removed &&
        result != install::Uninstaller::Result::ProfileKept) {
        return false;
    }
    KeepRemoved(product);
    const bool unregistered =
        product.side != portal::Side::Guest || UnregisterUriScheme(*m_uriHandlers, product);
    return result == install::Uninstaller::Result::Removed && unregistered;
}

// Such a record may be anybody's, even another product's; only its file name is known, and what
// it claims. Whoever could write it could have it name what it likes, so nothing of it is
// removed, but a claim to a requested side means that side may still be installed.
bool RemovalRun::ReportDamagedRecords() const {
    if (!m_request.sideRecordDamage.empty()) {
        SETUP_LOG(logging::file_and_window)
            << "The setup's record of the sides installed, " << m_request.sideRecordPath
            << ", is damaged (" << m_request.sideRecordDamage << "); it is ignored.";
    }
    bool refused = false;
    for (const install::InstalledProduct& record : m_request.damaged) {
        SETUP_LOG(logging::file_and_window)
            << "The installer's record " << record.recordFile << " is damaged; it is left alone.";
        SETUP_LOG(logging::file_only)
            << "The installer's record " << record.recordFile << ": " << record.damage << ".";
        if (!Requested(record, m_request.side)) continue;
        SETUP_LOG(logging::file_and_window)
            << install::SideProductName(record.side) << " cannot be removed: its installer record "
            << record.recordFile << " is damaged (" << record.damage << ").";
        refused = true;
    }
    return refused;
}

void RemovalRun::KeepRemoved(const install::InstalledProduct& product) {
    m_background.Change([&product](RemovalOutcome& kept) { kept.removed.push_back(product); });
}

void RemovalRun::KeepEnd(bool succeeded) {
    const bool cancelled = !succeeded && m_stop.load();
    m_background.Change([succeeded, cancelled](RemovalOutcome& kept) {
        kept.succeeded = succeeded;
        kept.cancelled = cancelled;
    });
}

}  // namespace engine
