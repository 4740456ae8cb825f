/*
 * Keeps a record of each disk change an installation or removal makes so it can be undone. For an
 * install, new files are opened at their final path, while replacing files go to a hidden sibling.
 * Commit moves each old file aside and renames the new one into its place, Rollback reverses those
 * swaps before deleting what was made, newest first, and Finish deletes the set-aside originals. A
 * removal moves files to hidden siblings, Restore renames them back in reverse, and Finish deletes
 * them.
 */
#include "platform/package_transaction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace platform {
namespace {

// Leaves room for the prefix and suffix within a file name's 255 bytes.
constexpr std::size_t kMaxKeptNameBytes = 200;

// Each thread seeds its own generator once; "%016llx" always gives 16 zero-padded hex digits,
// which fit suffix with its terminator.
std::string RandomSuffix() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(generator()));
    return suffix;
}

// close may overwrite errno, and callers must see the errno of the step that failed before it.
void CloseKeepingError(int fd) {
    const int error = errno;
    close(fd);
    errno = error;
}

}  // namespace

// For example, "/opt/app/tool" becomes "/opt/app/.tool.quarn-<16 hex digits>"; a path without '/'
// gives a sibling in the working folder.
std::string HiddenSibling(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name =
        path.substr(slash == std::string::npos ? 0 : slash + 1, kMaxKeptNameBytes);
    return folder + "." + name + ".quarn-" + RandomSuffix();
}

InstallTransaction::~InstallTransaction() {
    if (!m_finished) Rollback();
}

bool InstallTransaction::CreateFolder(const std::string& path) {
    // mkdir fails on an existing folder, so only folders made here are recorded and later removed.
    if (mkdir(path.c_str(), 0755) != 0) return false;
    m_folders.push_back(path);
    // The umask must not take away what every user needs to run the product.
    return chmod(path.c_str(), 0755) == 0;
}

int InstallTransaction::CreateFile(const std::string& path, bool replaces, std::uint32_t mode) {
    const std::string written = replaces ? HiddenSibling(path) : path;
    // O_EXCL demands a fresh file and O_NOFOLLOW refuses a link at the path; 0600 holds until
    // fchmod sets the exact bits, which the umask cannot trim.
    const int fd =
        open(written.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (replaces) {
        // Recorded before fchmod, so a file whose fchmod fails is still deleted by Rollback.
        m_replacements.push_back({path, written, {}, false});
    } else {
        m_files.push_back(path);
    }
    if (fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        CloseKeepingError(fd);
        return -1;
    }
    return fd;
}

bool InstallTransaction::Commit() {
    for (Replacement& replacement : m_replacements) {
        replacement.previous = HiddenSibling(replacement.target);
        if (std::rename(replacement.target.c_str(), replacement.previous.c_str()) != 0) {
            Rollback();
            return false;
        }
        if (std::rename(replacement.incoming.c_str(), replacement.target.c_str()) != 0) {
            // This entry is not yet marked swapped, so UndoSwaps would skip it; the old file is
            // put back here first.
            std::rename(replacement.previous.c_str(), replacement.target.c_str());
            Rollback();
            return false;
        }
        replacement.swapped = true;
    }
    return true;
}

void InstallTransaction::UndoSwaps() {
    for (auto it = m_replacements.rbegin(); it != m_replacements.rend(); ++it) {
        if (!it->swapped) continue;
        std::rename(it->previous.c_str(), it->target.c_str());
        it->swapped = false;
        // Rollback then skips it when deleting the unswapped new files.
        it->incoming.clear();  // the new content went with the rename
    }
}

void InstallTransaction::Rollback() {
    UndoSwaps();
    for (const Replacement& replacement : m_replacements) {
        if (!replacement.incoming.empty()) unlink(replacement.incoming.c_str());
    }
    for (auto it = m_files.rbegin(); it != m_files.rend(); ++it) unlink(it->c_str());
    // Newest first, so each child goes before its parent; rmdir removes only empty folders.
    for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it) rmdir(it->c_str());
    m_replacements.clear();
    m_files.clear();
    m_folders.clear();
    // Set so that the destructor does not roll back a second time.
    m_finished = true;
}

void InstallTransaction::Finish() {
    for (const Replacement& replacement : m_replacements) {
        // Only swapped entries have an old file set aside under previous.
        if (replacement.swapped) unlink(replacement.previous.c_str());
    }
    m_finished = true;
}

RemovalTransaction::~RemovalTransaction() {
    Restore();
}

bool RemovalTransaction::MoveAside(const std::string& path) {
    std::string aside = HiddenSibling(path);
    // On failure nothing is recorded, so Restore will not touch the file.
    if (std::rename(path.c_str(), aside.c_str()) != 0) return false;
    m_moved.emplace_back(path, std::move(aside));
    return true;
}

void RemovalTransaction::Restore() {
    for (auto it = m_moved.rbegin(); it != m_moved.rend(); ++it) {
        std::rename(it->second.c_str(), it->first.c_str());
    }
    m_moved.clear();
}

void RemovalTransaction::Finish() {
    // m_moved is emptied, so the destructor's Restore then has nothing to put back.
    for (const auto& moved : m_moved) unlink(moved.second.c_str());
    m_moved.clear();
}

}  // namespace platform
