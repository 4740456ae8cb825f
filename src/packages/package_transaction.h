#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "packages/package_database.h"
#include "packages/removal_journal.h"
#include "platform/set_aside_name.h"

namespace packages {

// The changes one installation makes to the disk, kept so that all of them can be undone until the
// product is recorded. A file new to the disk is written in place; a file that already exists is
// written beside it under a hidden name and swapped in only by Commit, so what was there stays
// whole until no cancel can come any more, and is kept aside until Finish.
// Threads: one thread. Owns the files and folders it made; destruction undoes all not finished.
class InstallTransaction {
public:
    InstallTransaction() = default;
    ~InstallTransaction();
    InstallTransaction(const InstallTransaction&) = delete;
    InstallTransaction& operator=(const InstallTransaction&) = delete;

    // Makes a folder whose parent exists; false (errno set) when it cannot.
    bool CreateFolder(const std::string& path);
    // Opens for writing a new file that will become path, with exactly mode's permission bits: its
    // descriptor, or -1 (errno set). replaces says that a file is already at path.
    int CreateFile(const std::string& path, bool replaces, std::uint32_t mode);

    // Puts the new files in place of the ones they replace; false, with everything undone, when one
    // cannot be.
    bool Commit();
    // Undoes everything, in the reverse order.
    void Rollback();
    // Keeps what was committed for good and deletes the files it replaced.
    void Finish();

    // The folders this installation made, each after its parent.
    const std::vector<std::string>& CreatedFolders() const { return m_folders; }

private:
    struct Replacement {
        std::string target;
        std::string incoming;  // the new content until Commit
        std::string previous;  // the old content from Commit on
        bool swapped = false;
    };

    void UndoSwaps();

    std::vector<std::string> m_folders;
    std::vector<std::string> m_files;
    std::vector<Replacement> m_replacements;
    bool m_finished = false;
};

// The files one removal takes away: each is first moved aside under a hidden name beside itself,
// so that a cancel can put every one back; Finish deletes them for good. The names are chosen and
// kept in the journal before the first file moves, and the journal follows each change of course
// (Commit), so that a removal cut short is finished or undone by the next run instead of leaving
// hidden files behind (ResumeInterruptedRemoval).
// Threads: one thread, under InstallerLock. Owns the moved files; destroying it puts back whatever
// was not committed.
class RemovalTransaction {
public:
    explicit RemovalTransaction(const RemovalJournal& journal) : m_journal(journal) {}
    ~RemovalTransaction();
    RemovalTransaction(const RemovalTransaction&) = delete;
    RemovalTransaction& operator=(const RemovalTransaction&) = delete;

    // Names a hidden place beside each of files and writes the plan to the journal; false when it
    // cannot be written, and then nothing has moved. folders are the record's, for a run that
    // finishes the removal to take once empty.
    bool Begin(const std::string& productCode, const std::vector<std::string>& files,
               const std::vector<std::string>& folders);
    // Moves the file planned at index aside. A file already gone needs no moving; false (errno
    // set) when one cannot be moved.
    bool MoveAside(std::size_t index);
    // From here on the removal is to be finished, by the next run if this one is cut short; false
    // when the journal cannot say so.
    bool Commit();
    // Puts back every file moved; the journal goes once all are back. false when one cannot be.
    bool Restore();
    // Deletes the moved files, then the record from database and the folders left empty, then
    // the journal; false when a file or the record cannot be deleted, and then the journal stays
    // for the next run to finish with.
    bool Finish(const ProductDatabase& database);

private:
    const RemovalJournal& m_journal;
    RemovalPlan m_plan;
    std::size_t m_moved = 0;  // how many of the plan's moves, in order, may have happened
    bool m_begun = false;
    bool m_done = false;
};

// Puts back (plan not committed) or deletes (committed) what plan's moves left aside, and for a
// committed plan then the record from database (when given) and the folders left empty: false
// when a file cannot be put back or deleted, or when one stands both at its place and aside,
// which no removal of ours leaves; the plan is then not complete.
bool CompleteRemovalPlan(const RemovalPlan& plan, const ProductDatabase* database);

// A hidden name beside path that nothing has: ".<name>.quarn-<random>".
std::string HiddenSibling(const std::string& path);

}  // namespace packages
