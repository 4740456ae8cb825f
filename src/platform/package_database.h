#pragma once

#include <cstdint>
#include <string>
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

private:
    std::string RecordPath(const std::string& productCode) const;

    const std::string m_products;
};

// Keeps a second installation or removal (from this process or another) from changing the
// machine while one runs: an exclusive lock on <state folder>/installer.lock, held while it lives.
// Threads: one thread. Owns the lock file's descriptor.
class InstallerLock {
public:
    explicit InstallerLock(const std::string& stateFolder);
    ~InstallerLock();
    InstallerLock(const InstallerLock&) = delete;
    InstallerLock& operator=(const InstallerLock&) = delete;

    // 0 when held; ERROR_INSTALL_ALREADY_RUNNING when another holds it; ERROR_INSTALL_FAILURE when
    // the lock file cannot be made.
    std::uint32_t Status() const { return m_status; }

private:
    int m_fd = -1;
    std::uint32_t m_status = 0;
};

}  // namespace platform
