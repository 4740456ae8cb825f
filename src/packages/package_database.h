#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "packages/product_record.h"

namespace packages {

// The installed products: <state folder>/products/<ProductCode>.json, one JSON document each,
// written to a temporary file, flushed and renamed over the old one, so that a reader (in this
// process or another) sees a whole record or none.
//
// A record is taken at its word only when it is sound: a regular file of at most kMaxRecordBytes,
// named after its own product code, whose folder is the product's own (not a system folder, by
// its name or where its links lead) and whose files and folders lie in that folder. Any other is
// damaged: nothing of it is removed or counted, since whoever wrote it could make a removal take
// what is not the product's.
// Threads: stateless apart from its folder; changes are kept apart by InstallerLock.
class ProductDatabase {
public:
    explicit ProductDatabase(std::string stateFolder);

    enum class Lookup { Found, Missing, Damaged };
    Lookup Read(const std::string& productCode, ProductRecord& record) const;
    // false, with nothing written, when the record cannot be kept, a record too large among them.
    bool Write(const ProductRecord& record) const;
    bool Remove(const std::string& productCode) const;
    // Every readable record, ordered by product code; damaged ones are left out.
    std::vector<ProductRecord> All() const;

    // One file of the records folder named after a product code, and what reading it gave.
    struct RecordFile {
        std::string fileName;                      // "<ProductCode>.json", as it lies in the folder
        Lookup lookup = Lookup::Damaged;           // Found or Damaged
        ProductRecord record;                      // only when Found
        RecordDamage damage = RecordDamage::None;  // why, when Damaged
        // The upgrade code a damaged record gives, when it could be read: whose it claims to be,
        // and nothing more.
        std::string claimedUpgradeCode;
    };
    // Every record file, damaged ones too, ordered by file name; none when there is no records
    // folder yet; nullopt when the folder is there but cannot be listed whole, since a partial
    // list would pass for the machine's whole state. Files of other names (a writer's temporary
    // file) are no records. Each file is read once.
    std::optional<std::vector<RecordFile>> Records() const;

    // What the records folder's listing and each record file's size, times and identity are now,
    // as a value that differs whenever a record file is added, removed, replaced or written to;
    // for telling whether records read earlier are still the machine's without reading them.
    // nullopt when the folder cannot be listed.
    std::optional<std::string> Stamp() const;

private:
    std::string RecordPath(const std::string& productCode) const;

    const std::string m_products;
};

using RecordFiles = std::vector<ProductDatabase::RecordFile>;

// The record file of productCode in a listing; nullptr when it has none.
const ProductDatabase::RecordFile* FindRecord(const RecordFiles& records,
                                              const std::string& productCode);

// The files that installed products other than productCode list: an installation or removal of
// productCode leaves them where they are.
std::unordered_set<std::string> FilesOfOtherProducts(const RecordFiles& records,
                                                     const std::string& productCode);

}  // namespace packages
