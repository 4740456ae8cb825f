/*
 * Keeps a removal's plan as a JSON journal in the state folder: Write builds an object of
 * ProductCode, Committed, Moves and Folders and writes it atomically with mode 0600, Erase unlinks
 * it and flushes its folder, and Read returns the plan. Read checks every member's type, every
 * path's form and the code's form before handing anything back, so a journal altered on disk comes
 * back Damaged instead of driving renames or deletions.
 */
#include "packages/removal_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <nlohmann/json.hpp>

#include "packages/package_properties.h"
#include "packages/package_transaction.h"
#include "packages/product_record.h"
#include "platform/atomic_file.h"
#include "platform/regular_file.h"

namespace packages {
namespace {

using Json = nlohmann::json;

// Every file of the largest record twice, once under its hidden name, and room for the rest.
constexpr std::size_t kMaxJournalBytes = 3 * kMaxRecordBytes;

// Each move becomes a two-element array [original, aside], the exact shape ReadMove accepts back.
Json ToJson(const RemovalPlan& plan) {
    Json moves = Json::array();
    for (const MovedFile& move : plan.moves)
        moves.push_back(Json::array({move.original, move.aside}));
    return Json{{"ProductCode", plan.productCode},
                {"Committed", plan.committed},
                {"Moves", std::move(moves)},
                {"Folders", plan.folders}};
}

bool ReadMove(const Json& pair, MovedFile& move) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return false;
    }
    move = {pair[0].get<std::string>(), pair[1].get<std::string>()};
    // Only ever a file of ours and its hidden name beside it: whoever could write the journal
    // must not be able to have a rename or a deletion elsewhere done for them.
    return IsPlainAbsolutePath(move.original) &&
           platform::IsHiddenSiblingOf(move.aside, move.original);
}

// Fills plan as it goes, so a false result may leave it partly filled; Read only passes it on
// after true. The product code's GUID form is checked last, after every move and folder has
// passed.
bool FromJson(const Json& document, RemovalPlan& plan) {
    if (!document.is_object()) return false;
    const auto code = document.find("ProductCode");
    const auto committed = document.find("Committed");
    const auto moves = document.find("Moves");
    const auto folders = document.find("Folders");
    if (code == document.end() || !code->is_string() || committed == document.end() ||
        !committed->is_boolean() || moves == document.end() || !moves->is_array() ||
        folders == document.end() || !folders->is_array()) {
        return false;
    }
    plan.productCode = code->get<std::string>();
    plan.committed = committed->get<bool>();
    for (const Json& pair : *moves) {
        MovedFile move;
        if (!ReadMove(pair, move)) return false;
        plan.moves.push_back(std::move(move));
    }
    for (const Json& folder : *folders) {
        // Each folder must be a plain absolute path, so none can reach elsewhere through "." or
        // ".." parts.
        if (!folder.is_string() || !IsPlainAbsolutePath(folder.get<std::string>())) return false;
        plan.folders.push_back(folder.get<std::string>());
    }
    return platform::IsGuid(plan.productCode);
}

// m_path always holds a slash, so the folder is everything before the last one; failing to open or
// flush it is ignored, as the unlink has already happened.
void FlushFolderOf(const std::string& path) {
    const std::string folder = path.substr(0, path.rfind('/'));
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

RemovalJournal::RemovalJournal(const std::string& stateFolder)
    : m_path(stateFolder + "/removal-journal.json") {}

bool RemovalJournal::Write(const RemovalPlan& plan) const {
    std::string text;
    try {
        // dump throws when a string is not valid UTF-8, under the library's default error
        // handling.
        text = ToJson(plan).dump() + "\n";
    } catch (const Json::exception&) {
        return false;  // a path that is not UTF-8 cannot be kept
    }
    // A plan larger than Read accepts is not written, so no journal can exist that Read would
    // refuse for its size.
    return text.size() <= kMaxJournalBytes &&
           platform::WriteFileAtomically(m_path, text, platform::FileMode{0600}) == 0;
}

bool RemovalJournal::Erase() const {
    // A journal already gone counts as erased; the folder is flushed only when an unlink took
    // place.
    if (unlink(m_path.c_str()) != 0) return errno == ENOENT;
    FlushFolderOf(m_path);
    return true;
}

RemovalJournal::State RemovalJournal::Read(RemovalPlan& plan) const {
    std::string text;
    const platform::RegularFileRead read =
        platform::ReadRegularFile(m_path, kMaxJournalBytes, text);
    if (read == platform::RegularFileRead::Missing) return State::None;
    if (read != platform::RegularFileRead::Read) return State::Damaged;
    RemovalPlan found;
    // Parsing with exceptions off gives a discarded value for malformed text, which is not an
    // object, so FromJson refuses it.
    if (!FromJson(Json::parse(text, nullptr, false), found)) return State::Damaged;
    plan = std::move(found);
    return State::Found;
}

}  // namespace packages
