/*
 * Keeps a small JSON file that names, for each side, the product and upgrade codes the setup
 * installed. Read loads it and checks it into SideEntries, and tells a missing file apart from a
 * damaged one; Entries treats both as empty. Remember and Forget each read the whole file, change
 * one side and write it all back through Write. Forget deletes the file once neither side is left.
 */
#include "install/side_record.h"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/file_removal.h"
#include "platform/guid.h"
#include "platform/regular_file.h"

namespace install {

namespace {

using Json = nlohmann::json;

constexpr const char* kHost = "Host";
constexpr const char* kGuest = "Guest";

// Called only for reads that neither found nor missed the file. Any failure not named here gets
// the general phrase.
const char* ReadDamage(platform::RegularFileRead read) {
    switch (read) {
        case platform::RegularFileRead::NotRegular:
            return "it is not a regular file";
        case platform::RegularFileRead::TooLarge:
            return "it is too large";
        default:
            return "it cannot be read";
    }
}

// One side's entry: an object of two product codes in their canonical form, as the setup writes
// them; nullopt for anything else.
std::optional<SideEntry> EntryFrom(const Json& member) {
    if (!member.is_object()) return std::nullopt;
    const auto product = member.find("ProductCode");
    const auto upgrade = member.find("UpgradeCode");
    if (product == member.end() || upgrade == member.end() || !product->is_string() ||
        !upgrade->is_string()) {
        return std::nullopt;
    }
    SideEntry entry{product->get<std::string>(), upgrade->get<std::string>()};
    // An entry whose codes differ from their canonical form is refused rather than rewritten. So
    // stored codes always compare equal to a canonicalised argument in Forget.
    if (!platform::IsGuid(entry.productCode) || !platform::IsGuid(entry.upgradeCode) ||
        entry.productCode != platform::CanonicalGuid(entry.productCode) ||
        entry.upgradeCode != platform::CanonicalGuid(entry.upgradeCode)) {
        return std::nullopt;
    }
    return entry;
}

// Members of other names are passed over, so that a later setup may add some.
bool EntriesFrom(const Json& document, SideEntries& entries) {
    if (!document.is_object()) return false;
    // A missing member leaves its side empty. A present but malformed one fails the whole
    // document, and Read then reports damage instead of keeping the other side.
    for (const auto& [name, side] :
         {std::pair{kHost, portal::Side::Host}, std::pair{kGuest, portal::Side::Guest}}) {
        const auto member = document.find(name);
        if (member == document.end()) continue;
        entries.Of(side) = EntryFrom(*member);
        if (!entries.Of(side)) return false;
    }
    return true;
}

Json EntryJson(const SideEntry& entry) {
    return Json{{"ProductCode", entry.productCode}, {"UpgradeCode", entry.upgradeCode}};
}

}  // namespace

SideRecord::SideRecord(const std::string& stateFolder) : m_path(stateFolder + "/sides.json") {}

SideRecord SideRecord::OfMachine(const platform::MachinePaths& paths) {
    return SideRecord(paths.InstallerStateFolder());
}

SideRecord::State SideRecord::Read(SideEntries& entries, std::string& damage) const {
    std::string text;
    const platform::RegularFileRead read =
        platform::ReadRegularFile(m_path, kMaxSideRecordBytes, text);
    if (read == platform::RegularFileRead::Missing) return State::None;
    if (read != platform::RegularFileRead::Read) {
        damage = ReadDamage(read);
        return State::Damaged;
    }
    SideEntries found;
    // With exceptions off, malformed text parses to a discarded value that is not an object, so
    // bad JSON ends up in the same damaged case as a wrong shape.
    if (!EntriesFrom(Json::parse(text, nullptr, false), found)) {
        damage = "it is not a record of the sides installed";
        return State::Damaged;
    }
    // The caller's entries change only on Found; on None or Damaged they keep whatever they held.
    entries = std::move(found);
    return State::Found;
}

SideEntries SideRecord::Entries() const {
    SideEntries entries;
    std::string damage;
    return Read(entries, damage) == State::Found ? entries : SideEntries{};
}

bool SideRecord::Remember(portal::Side side, const SideEntry& entry) const {
    if (side != portal::Side::Host && side != portal::Side::Guest) return false;
    // A damaged file reads as no entries. So remembering one side drops whatever else it held, and
    // the file is replaced.
    SideEntries entries = Entries();
    entries.Of(side) = entry;
    return Write(entries);
}

bool SideRecord::Forget(const std::string& productCode) const {
    SideEntries entries;
    std::string damage;
    // With no file, or a damaged one, there is nothing to take away, so this reports success
    // without touching the file.
    if (Read(entries, damage) != State::Found) return true;
    const std::string code =
        platform::IsGuid(productCode) ? platform::CanonicalGuid(productCode) : productCode;
    bool changed = false;
    // Both sides are checked, since one product code may be recorded for both.
    for (std::optional<SideEntry>* entry : {&entries.host, &entries.guest}) {
        if (*entry && (*entry)->productCode == code) {
            entry->reset();
            changed = true;
        }
    }
    if (!changed) return true;
    if (entries.host || entries.guest) return Write(entries);
    // Once neither side holds an entry, the file is deleted rather than written empty; a file
    // already gone counts as success.
    const std::error_code error = platform::RemoveFile(m_path);
    return !error || error == std::errc::no_such_file_or_directory;
}

bool SideRecord::Write(const SideEntries& entries) const {
    Json document = Json::object();
    if (entries.host) document[kHost] = EntryJson(*entries.host);
    if (entries.guest) document[kGuest] = EntryJson(*entries.guest);
    std::error_code error;
    // The state folder may not exist yet; if it cannot be created, the write is not attempted.
    std::filesystem::create_directories(std::filesystem::path(m_path).parent_path(), error);
    return !error && platform::WriteFileAtomically(m_path, document.dump() + "\n",
                                                   platform::FileMode{0644}) == 0;
}

}  // namespace install
