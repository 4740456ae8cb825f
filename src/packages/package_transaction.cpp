/*
 * Carries out an installation's or a removal's changes to the disk so they can be undone, using
 * hidden names beside each file. InstallTransaction keeps the folders and new files it makes, and
 * writes each replacement under a hidden name that Commit swaps in; Rollback undoes these in
 * reverse, and Finish deletes the replaced content. RemovalTransaction is called Begin, MoveAside
 * for each planned index, Commit, then Finish. Its journal holds the plan from Begin on, so
 * CompleteRemovalPlan can later put every moved file back or delete them.
 */
#include "packages/package_transaction.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

#include "packages/package_disk.h"

namespace packages {
namespace {

std::string RandomSuffix() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    char suffix[17];
    // 17 bytes hold the 16 hex digits of one 64-bit draw and the terminator.
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(generator()));
    return suffix;
}

// A rename that never replaces what is at to: a name taken meanwhile is not ours to overwrite.
bool RenameWithoutReplacing(const std::string& from, const std::string& to) {
    // With RENAME_NOREPLACE the check and the rename are one step; a taken name fails with EEXIST.
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // A file system that cannot promise it.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // Any answer but "not there" counts as taken and is reported as EEXIST.
    if (access(to.c_str(), F_OK) == 0 || errno != ENOENT) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

// A file never moved aside has nothing to put back; one that stands both at its place and aside
// cannot be put back without losing one of them.
bool PutBack(const MovedFile& move) {
    // ENOENT counts as success, since the plan may name a file that was never moved aside.
    return RenameWithoutReplacing(move.aside, move.original) || errno == ENOENT;
}

bool DeleteAside(const MovedFile& move) {
    // A file already deleted counts as done, so finishing a committed plan a second time still
    // succeeds.
    return unlink(move.aside.c_str()) == 0 || errno == ENOENT;
}

void CloseKeepingError(int fd) {
    const int error = errno;
    // close may change errno; restoring it lets the caller see why fchmod failed.
    close(fd);
    errno = error;
}

}  // namespace

std::string HiddenSibling(const std::string& path) {
    return platform::SetAsidePrefix(path) + RandomSuffix();
}

InstallTransaction::~InstallTransaction() {
    if (!m_finished) Rollback();
}

bool InstallTransaction::CreateFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0) return false;
    // Recorded only after mkdir succeeds, so Rollback never removes a folder it did not make.
    m_folders.push_back(path);
    // The umask must not take away what every user needs to run the product.
    return chmod(path.c_str(), 0755) == 0;
}

int InstallTransaction::CreateFile(const std::string& path, bool replaces, std::uint32_t mode) {
    const std::string written = replaces ? HiddenSibling(path) : path;
    const int fd =
        open(written.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (replaces) {
        // Recorded before fchmod, so a file whose mode cannot be set is still unlinked by
        // Rollback.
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
            // This replacement is not yet marked swapped, so UndoSwaps would skip it; its old
            // content is put back here.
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
        it->incoming.clear();  // the new content went with the rename
    }
}

void InstallTransaction::Rollback() {
    UndoSwaps();
    for (const Replacement& replacement : m_replacements) {
        if (!replacement.incoming.empty()) unlink(replacement.incoming.c_str());
    }
    // Files before folders and newest first, so rmdir finds each folder emptied of what this
    // transaction made.
    for (auto it = m_files.rbegin(); it != m_files.rend(); ++it) unlink(it->c_str());
    for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it) rmdir(it->c_str());
    m_replacements.clear();
    m_files.clear();
    m_folders.clear();
    m_finished = true;
}

void InstallTransaction::Finish() {
    for (const Replacement& replacement : m_replacements) {
        if (replacement.swapped) unlink(replacement.previous.c_str());
    }
    m_finished = true;
}

RemovalTransaction::~RemovalTransaction() {
    // A committed removal is the next run's to finish, never to undo.
    if (m_begun && !m_done && !m_plan.committed) Restore();
}

bool RemovalTransaction::Begin(const std::string& productCode,
                               const std::vector<std::string>& files,
                               const std::vector<std::string>& folders) {
    m_plan = RemovalPlan{productCode, false, {}, folders};
    m_plan.moves.reserve(files.size());
    for (const std::string& file : files) m_plan.moves.push_back({file, HiddenSibling(file)});
    // m_begun stays false when the journal cannot be written, so the destructor restores nothing.
    if (!m_journal.Write(m_plan)) return false;
    m_begun = true;
    return true;
}

bool RemovalTransaction::MoveAside(std::size_t index) {
    const MovedFile& move = m_plan.moves.at(index);
    // Counted before the rename: if index 2 fails, m_moved is 3, and Restore's attempt on it is
    // answered by ENOENT.
    m_moved = std::max(m_moved, index + 1);
    return RenameWithoutReplacing(move.original, move.aside) || errno == ENOENT;
}

bool RemovalTransaction::Commit() {
    m_plan.committed = true;
    if (m_journal.Write(m_plan)) return true;
    // Reverting the flag lets the destructor still restore.
    m_plan.committed = false;
    return false;
}

bool RemovalTransaction::Restore() {
    RemovalPlan moved = m_plan;
    moved.committed = false;
    // Keeps only the moves that may have happened, in order.
    moved.moves.resize(m_moved);
    // Set before restoring, so the destructor does not retry; a failed restore leaves the journal
    // in place.
    m_done = true;
    return CompleteRemovalPlan(moved, nullptr) && m_journal.Erase();
}

bool RemovalTransaction::Finish(const ProductDatabase& database) {
    m_done = true;
    return CompleteRemovalPlan(m_plan, &database) && m_journal.Erase();
}

bool CompleteRemovalPlan(const RemovalPlan& plan, const ProductDatabase* database) {
    bool complete = true;
    if (!plan.committed) {
        for (auto it = plan.moves.rbegin(); it != plan.moves.rend(); ++it) {
            // complete is on the right so every file is tried even after one fails.
            complete = PutBack(*it) && complete;
        }
        return complete;
    }
    for (const MovedFile& move : plan.moves) complete = DeleteAside(move) && complete;
    // The record goes only once nothing it listed is left aside.
    if (!complete || (database != nullptr && !database->Remove(plan.productCode))) return false;
    // Runs only after the record is gone.
    RemoveEmptyFolders(plan.folders, {});
    return true;
}

}  // namespace packages
