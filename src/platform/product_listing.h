#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

// One product the package installer has recorded as installed, as its record says.
struct ListedProduct {
    std::string recordFile;  // the record's own name, which alone is known of a damaged one
    // A record that cannot be taken at its word: only recordFile, damage and claimedUpgradeCode
    // are filled in.
    bool damaged = false;
    std::string damage;              // why, in an administrator's words
    std::string claimedUpgradeCode;  // the upgrade code a damaged record gives, when it gives one
    std::string productCode;
    std::string upgradeCode;
    std::string name;
    std::string version;
    std::string folder;
};

// The products the machine's package installer has installed.
// Threads: stateless; callable from any thread. Reads only: takes no lock and needs no root.
class ProductListing {
public:
    virtual ~ProductListing() = default;

    // Every record, damaged ones too, in the installer's order; nullopt when the records cannot be
    // listed whole, since a partial list would pass for the machine's whole state.
    virtual std::optional<std::vector<ListedProduct>> Products() const = 0;
};

}  // namespace platform
