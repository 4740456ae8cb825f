#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace platform {

// What the machine keeps about one installed product.
struct ProductRecord {
    std::string productCode;  // upper case
    std::string upgradeCode;  // upper case; empty when the package has none
    std::string productName;
    std::string productVersion;
    std::string installFolder;
    std::string installedAt;           // UTC, ISO 8601
    std::vector<std::string> files;    // absolute paths of the files it wrote
    std::vector<std::string> folders;  // absolute paths of the folders it made, parents first
};

// The installed products: <state folder>/products/<ProductCode>.json, one JSON document each,
// written to a temporary file, flushed and renamed over the old one, so that a reader (in this
// process or another) sees a whole record or none.
// Threads: stateless apart from its folder; changes are kept apart by InstallerLock.
class ProductDatabase {
public:
    explicit ProductDatabase(std::string stateFolder);

    enum class Lookup { Found, Missing, Damaged };
    Lookup Read(const std::string& productCode, ProductRecord& record) const;
    bool Write(const ProductRecord& record) const;
    bool Remove(const std::string& productCode) const;
    // Every readable record, ordered by product code; damaged ones are left out.
    std::vector<ProductRecord> All() const;

    // One file of the records folder named after a product code, and what reading it gave.
    struct RecordFile {
        std::string fileName;  // "<ProductCode>.json", as it lies in the folder
        Lookup lookup = Lookup::Damaged;  // Found or Damaged
        ProductRecord record;  // only when Found
    };
    // Every record file, damaged ones too, ordered by file name; none when there is no records
    // folder yet; nullopt when the folder is there but cannot be listed whole, since a partial
    // list would pass for the machine's whole state. Files of other names (a writer's temporary
    // file) are no records.
    std::optional<std::vector<RecordFile>> Records() const;

private:
    std::string RecordPath(const std::string& productCode) const;

    const std::string m_products;
};

// The files that installed products other than productCode list: an installation or removal of
// productCode leaves them where they are.
std::unordered_set<std::string> FilesOfOtherProducts(const ProductDatabase& database,
                                                     const std::string& productCode);

}  // namespace platform
