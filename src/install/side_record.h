#pragma once

#include <optional>
#include <string>

#include "platform/machine_paths.h"
#include "portal/side.h"

namespace install {

// Which product the setup installed for each side: <state folder>/sides.json,
//   {"Host": {"ProductCode": "{…}", "UpgradeCode": "{…}"}, "Guest": {…}}
// so that a product whose upgrade code the tables of earlier generations do not list (the current
// generation's own) is still known as the side's. It only ever names a product: what that product
// is and what its removal takes come from the installer's own record of it, and an entry counts
// only while a product of exactly those codes is installed.
//
// The file is read as outside input: a regular file of at most kMaxSideRecordBytes, no link, of
// the form above; any other is damaged, reported and taken for no entry at all.
// Threads: stateless apart from its path; changes are made under the setup's single-instance lock.

struct SideEntry {
    std::string productCode;  // canonical, upper case
    std::string upgradeCode;
};

struct SideEntries {
    std::optional<SideEntry> host;
    std::optional<SideEntry> guest;

    const std::optional<SideEntry>& Of(portal::Side side) const {
        return side == portal::Side::Host ? host : guest;
    }
    std::optional<SideEntry>& Of(portal::Side side) {
        return side == portal::Side::Host ? host : guest;
    }
};

inline constexpr std::size_t kMaxSideRecordBytes = 4096;

class SideRecord {
public:
    explicit SideRecord(const std::string& stateFolder);
    // The machine's, in the installer's state folder that paths name.
    static SideRecord OfMachine(const platform::MachinePaths& paths);

    const std::string& Path() const { return m_path; }

    enum class State { None, Found, Damaged };
    // Found with entries filled in; Damaged with why, in an administrator's words.
    State Read(SideEntries& entries, std::string& damage) const;
    // Every entry the file holds; none when it is missing or damaged.
    SideEntries Entries() const;

    // Names entry as the side's product; a damaged file is replaced. false when it cannot be
    // written.
    bool Remember(portal::Side side, const SideEntry& entry) const;
    // Takes away every entry of productCode; the file goes once it holds none. false when it cannot
    // be written. A damaged file is left as it is: it names nothing anyway.
    bool Forget(const std::string& productCode) const;

private:
    bool Write(const SideEntries& entries) const;

    std::string m_path;
};

}  // namespace install
