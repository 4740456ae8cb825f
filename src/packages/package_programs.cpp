/*
 * Ends the programs running from a product's files before those files change. EndAll resolves the
 * folder's links, asks the processes for the programs running below it and maps each product file
 * to its resolved name. A program counts when its file, or the file its hidden renamed name stands
 * for, is one of them. End asks each to stop and tells the observer how it went. The first program
 * that cannot be ended stops EndAll, leaving any already ended as they are, and its FailureDetail
 * names that program.
 */
#include "packages/package_programs.h"

#include <filesystem>
#include <system_error>
#include <unordered_set>

#include "packages/package_codes.h"
#include "packages/package_transaction.h"
#include "packages/product_record.h"
#include "packages/system_folders.h"
#include "platform/package_installer_service.h"

namespace packages {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kProcessGone = 1168;

// The folder as the system names the files in it, its links resolved; empty when it cannot be
// resolved or leads to a system folder, whose programs are never a product's to end.
std::string ResolvedOwnFolder(const std::string& folder) {
    // The folder is checked both as given and once resolved, since a link could lead from a plain
    // folder into a system one.
    if (!IsPlainAbsolutePath(folder) || IsSystemFolder(folder)) return {};
    std::error_code error;
    const std::string resolved = fs::weakly_canonical(folder, error).string();
    if (error || !IsPlainAbsolutePath(resolved) || IsSystemFolder(resolved)) return {};
    return resolved;
}

// The files of folder as a running program's file is named: below the resolved folder.
std::unordered_set<std::string> ResolvedFiles(const std::string& folder,
                                              const std::string& resolved,
                                              const std::vector<std::string>& files) {
    std::unordered_set<std::string> named;
    for (const std::string& file : files) {
        // For example, folder "/opt/app" resolved to "/srv/app" turns "/opt/app/bin/run" into
        // "/srv/app/bin/run"; files outside folder are dropped.
        if (IsInsideFolder(file, folder)) named.insert(resolved + file.substr(folder.size()));
    }
    return named;
}

// The file that a hidden name HiddenSibling gave stood for ("<folder>/<name>" of
// "<folder>/.<name>.quarn-<hex>"); empty for any other name.
std::string OriginalOf(const std::string& program) {
    const std::size_t slash = program.rfind('/');
    if (slash == std::string::npos) return {};
    const std::string name = program.substr(slash + 1);
    const std::size_t suffix = name.rfind(".quarn-");
    // suffix < 2 demands a name between the dot and ".quarn-": ".run.quarn-1a" gives suffix 4 and
    // original "<folder>/run", which IsHiddenSiblingOf must still confirm.
    if (!name.starts_with('.') || suffix == std::string::npos || suffix < 2) return {};
    const std::string original = program.substr(0, slash + 1) + name.substr(1, suffix - 1);
    return platform::IsHiddenSiblingOf(program, original) ? original : std::string();
}

std::string HowItEnded(std::uint32_t result, bool killed) {
    if (result == 0) return killed ? "killed" : "ended";
    if (result == kProcessGone) return "already gone";
    return "failed (" + std::to_string(result) + ")";
}

}  // namespace

std::uint32_t ProgramsInUse::EndAll(const std::string& folder,
                                    const std::vector<std::string>& files) {
    m_failureDetail.clear();
    const std::string resolved = ResolvedOwnFolder(folder);
    // Nothing to end, or no folder of its own, means the processes are never listed.
    if (files.empty() || resolved.empty()) return platform::ERROR_SUCCESS;
    const auto running = m_processes.FindRunningFrom(resolved);
    // An unlistable process table fails the call rather than assuming nothing runs.
    if (!running) {
        m_failureDetail = "the running programs cannot be listed, so those running from " + folder +
                          " cannot be ended";
        return platform::ERROR_INSTALL_FAILURE;
    }
    const std::unordered_set<std::string> owned = ResolvedFiles(folder, resolved, files);
    for (const platform::RunningProgram& program : *running) {
        if (owned.count(program.program) == 0 && owned.count(OriginalOf(program.program)) == 0)
            continue;
        if (!End(program)) return platform::ERROR_INSTALL_FAILURE;
    }
    return platform::ERROR_SUCCESS;
}

bool ProgramsInUse::End(const platform::RunningProgram& program) {
    bool killed = false;
    const std::uint32_t result = m_processes.EndPolitely(program.process, kGrace, killed);
    const std::string process = std::to_string(program.process);
    // The observer hears of every attempt, failed ones included, before the result is judged.
    m_observer.ProgramEnded(
        platform::EndedProgram{process, program.program, HowItEnded(result, killed)});
    // A process that is already gone counts as ended.
    if (result == 0 || result == kProcessGone) return true;
    m_failureDetail = "the program " + program.program + " (process " + process +
                      ") runs from the product's files and could not be ended";
    return false;
}

}  // namespace packages
