#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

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
// so that a cancel can put every one back; Finish deletes them for good.
// Threads: one thread. Owns the moved files; destroying it puts back whatever was not finished.
class RemovalTransaction {
public:
    RemovalTransaction() = default;
    ~RemovalTransaction();
    RemovalTransaction(const RemovalTransaction&) = delete;
    RemovalTransaction& operator=(const RemovalTransaction&) = delete;

    // false (errno set) when the file cannot be moved.
    bool MoveAside(const std::string& path);
    void Restore();
    void Finish();

private:
    std::vector<std::pair<std::string, std::string>> m_moved;  // where it was, where it is
};

// A hidden name beside path that nothing has: ".<name>.quarn-<random>".
std::string HiddenSibling(const std::string& path);

}  // namespace platform
