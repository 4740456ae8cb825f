#pragma once

#include <string>
#include <vector>

namespace packages {

// A file a removal moves aside, and the hidden name beside it that it goes to.
struct MovedFile {
    std::string original;
    std::string aside;
};

// What one removal moves aside, all named before the first file moves.
struct RemovalPlan {
    std::string productCode;
    // Once set, the removal is past the point where a cancel could put the product back: the
    // moved files are to be deleted, never put back.
    bool committed = false;
    std::vector<MovedFile> moves;
    std::vector<std::string> folders;  // the record's folders, taken once they are empty
};

// The plan of the removal under way, kept at <state folder>/removal-journal.json while files lie
// moved aside, so that a removal cut short (the process killed, the power gone) can be finished
// or undone by the next installation or removal: without it, the hidden files would stay for
// ever, listed nowhere. Written before the first file moves and flushed to disk each time.
// Threads: one thread, under InstallerLock. Stateless apart from its path.
class RemovalJournal {
public:
    explicit RemovalJournal(const std::string& stateFolder);

    const std::string& Path() const { return m_path; }

    // Replaces the journal with plan, flushed to disk; false when it cannot be.
    bool Write(const RemovalPlan& plan) const;
    // Takes the journal away, flushed to disk; false when it is there and cannot go.
    bool Erase() const;

    enum class State { None, Found, Damaged };
    // Found with plan filled in; Damaged for a journal that cannot be read or whose moves are not
    // each a file and its hidden name beside it, which no removal of ours would have written.
    State Read(RemovalPlan& plan) const;

private:
    const std::string m_path;
};

}  // namespace packages
