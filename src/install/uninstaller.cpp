#include "install/uninstaller.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "install/path_within.h"
#include "install/side_record.h"
#include "logging/global_logger.h"
#include "platform/file_removal.h"

namespace install {

namespace {

namespace fs = std::filesystem;

// Results of looking for and ending processes.
constexpr std::uint32_t kAccessDenied = 5;
constexpr std::uint32_t kProcessesUnreadable = 6;
constexpr std::uint32_t kProcessGone = 1168;

// What the setup's configuration step writes beside the product; the installer never knew them.
constexpr const char* kProfileFiles[] = {"comprof.xml", "uid.xml"};

const char* Outcome(bool ok) {
    return ok ? "OK" : "Failed";
}

bool RemoveProfileFile(const fs::path& file) {
    std::error_code error;
    fs::remove(file, error);
    if (error) {
        SETUP_LOG(logging::file_only)
            << "Could not remove " << file.string() << ": " << error.message();
    }
    return !error;
}

// The installer leaves a folder that is not empty, and the profile files kept this one; it goes
// now unless something else of the administrator's is in it.
bool RemoveFolderIfEmpty(const fs::path& folder) {
    const std::error_code error = platform::RemoveEmptyFolder(folder.string());
    if (!error || error == std::errc::no_such_file_or_directory) return true;
    if (error == std::errc::directory_not_empty || error == std::errc::file_exists) {
        SETUP_LOG(logging::file_only) << "Kept " << folder.string() << ": it is not empty";
        return true;
    }
    SETUP_LOG(logging::file_only) << "Could not remove " << folder.string() << ": "
                                  << error.message();
    return false;
}

bool RemoveProfileFiles(const fs::path& folder) {
    bool removed = true;
    for (const char* name : kProfileFiles) removed = RemoveProfileFile(folder / name) && removed;
    return removed;
}

// A record without an absolute folder names no place the setup wrote to; the file names alone
// would point into the current directory.
bool RemoveProfile(const std::string& folder) {
    SETUP_LOG(logging::file_and_window) << "Removing the profile files...";
    const bool absolute = fs::path(folder).is_absolute();
    if (!absolute) {
        SETUP_LOG(logging::file_only)
            << "No folder to remove the profile files from: \"" << folder << "\"";
    }
    const bool removed = absolute && RemoveProfileFiles(folder) && RemoveFolderIfEmpty(folder);
    SETUP_LOG(logging::file_and_window) << Outcome(removed);
    return removed;
}

}  // namespace

Uninstaller::Uninstaller(platform::InstallObserver& observer,
                         std::shared_ptr<platform::PackageInstallerService> service,
                         std::shared_ptr<const platform::Processes> processes,
                         std::shared_ptr<const platform::MachinePaths> paths)
    : m_observer(observer),
      m_service(std::move(service)),
      m_processes(std::move(processes)),
      m_paths(std::move(paths)) {}

Uninstaller::Result Uninstaller::Remove(const InstalledProduct& product) {
    if (!EndRunningPrograms(product)) return Result::ProgramsRunning;
    if (!RemoveProduct(product.productCode)) {
        RestartEndedHost(product);
        return Result::NotRemoved;
    }
    ForgetSide(product.productCode);
    return RemoveProfile(product.folder) ? Result::Removed : Result::ProfileKept;
}

// A program left running would go on from files that are about to go, or, for a host, keep the
// machine reachable after its product has been taken away.
bool Uninstaller::EndRunningPrograms(const InstalledProduct& product) {
    SETUP_LOG(logging::file_and_window) << "Ending running programs...";
    const std::uint32_t ended = EndProgramsOf(product);
    if (ended == kAccessDenied) {
        SETUP_LOG(logging::file_and_window)
            << "An instance of " << SideProductName(product.side)
            << " is already running. Please close it manually and try again.";
    } else if (ended != 0) {
        SETUP_LOG(logging::file_only) << "Ending running programs: " << ended;
    }
    SETUP_LOG(logging::file_and_window) << Outcome(ended == 0);
    return ended == 0;
}

// The rule of an upgrade's removal: the right to end other users' processes on, each program
// ended, one that is already gone is fine, any other refusal stops everything.
std::uint32_t Uninstaller::EndProgramsOf(const InstalledProduct& product) {
    std::vector<platform::ProcessId> programs;
    if (const std::uint32_t found = FindProgramsOf(product, programs); found != 0) return found;
    if (programs.empty()) return 0;
    if (const std::uint32_t enabled = m_processes->SetTerminatePrivilege(true); enabled != 0) {
        return enabled;
    }
    const std::uint32_t ended = TerminateAll(programs);
    m_processes->SetTerminatePrivilege(false);
    m_endedPrograms = ended == 0;
    return ended;
}

// The installer put the product back as it was, so its host goes on serving the machine as before
// the removal was tried; a guest is the user's to start.
void Uninstaller::RestartEndedHost(const InstalledProduct& product) {
    if (product.side != portal::Side::Host || !m_endedPrograms) return;
    SETUP_LOG(logging::file_and_window) << "Starting Host... ";
    const std::uint32_t error =
        m_processes->StartDetached((fs::path(product.folder) / SideProgram(product.side)).string());
    if (error == 0) {
        SETUP_LOG(logging::file_and_window) << "OK";
    } else {
        SETUP_LOG(logging::file_and_window) << "Failed";
        SETUP_LOG(logging::file_only) << "Starting Host: " << error;
    }
}

// Only the side's programs that run from the product's folder are the product's: a copy elsewhere
// belongs to someone else, another installation or another test, and is never touched. One whose
// program cannot be located (another user's, to a setup without the right to look) may be the
// product's, so it counts as one that may not be ended.
std::uint32_t Uninstaller::FindProgramsOf(const InstalledProduct& product,
                                          std::vector<platform::ProcessId>& programs) const {
    const auto running = m_processes->FindByExecutableName(SideProgram(product.side));
    if (!running) return kProcessesUnreadable;
    for (const platform::ProcessId process : *running) {
        std::string program;
        const std::uint32_t read = m_processes->ExecutablePath(process, program);
        if (read == kProcessGone) continue;
        if (read != 0) return read;
        if (IsWithin(program, product.folder)) programs.push_back(process);
    }
    return FindRenamedProgramsOf(product, programs);
}

// A program that an earlier upgrade left running from its renamed-aside, deleted file no longer
// goes by the side's name; it is found by the folder it runs from.
std::uint32_t Uninstaller::FindRenamedProgramsOf(const InstalledProduct& product,
                                                 std::vector<platform::ProcessId>& programs) const {
    const auto running = m_processes->FindRunningFrom(product.folder);
    if (!running) return kProcessesUnreadable;
    for (const platform::RunningProgram& program : *running) {
        if (IsSideProgram(program.program, product.side) &&
            std::find(programs.begin(), programs.end(), program.process) == programs.end()) {
            programs.push_back(program.process);
        }
    }
    return 0;
}

std::uint32_t Uninstaller::TerminateAll(const std::vector<platform::ProcessId>& programs) const {
    for (const platform::ProcessId program : programs) {
        const std::uint32_t ended = m_processes->Terminate(program);
        SETUP_LOG(logging::file_only) << "Ending process " << program << ": " << ended;
        if (ended != 0 && ended != kProcessGone) return ended;
    }
    return 0;
}

// An entry left behind names a product that is not there, which counts for nothing; still, the
// record should say what the machine has.
void Uninstaller::ForgetSide(const std::string& productCode) const {
    const SideRecord record = SideRecord::OfMachine(*m_paths);
    if (!record.Forget(productCode))
        SETUP_LOG(logging::file_only) << "Could not update " << record.Path();
}

bool Uninstaller::RemoveProduct(const std::string& productCode) {
    SETUP_LOG(logging::file_and_window) << "Removing the product...";
    m_service->SetInternalUI(platform::INSTALLUILEVEL_NONE |
                             platform::INSTALLUILEVEL_SOURCERESONLY);
    const std::uint32_t removed = m_service->ConfigureProductAbsent(productCode, m_observer);
    SETUP_LOG(logging::file_only) << "Uninstalling " << productCode << ": " << removed;
    // A cancel was asked for; the removal's end says nothing more than that.
    if (removed == platform::ERROR_INSTALL_USEREXIT) return false;
    if (removed != platform::ERROR_SUCCESS) LogRemovalError(removed);
    SETUP_LOG(logging::file_and_window) << Outcome(removed == platform::ERROR_SUCCESS);
    return removed == platform::ERROR_SUCCESS;
}

// The installer's own account of what went wrong says more than the text of its code.
void Uninstaller::LogRemovalError(std::uint32_t result) const {
    if (const std::string detail = m_service->LastErrorText(); !detail.empty()) {
        SETUP_LOG(logging::file_only) << "Removal error: " << detail;
    } else if (const auto text = m_service->MessageText(result)) {
        SETUP_LOG(logging::file_only) << "Removal error: " << *text;
    }
}

}  // namespace install
