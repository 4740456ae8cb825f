#include "packages/package_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "packages/package_disk.h"
#include "packages/package_properties.h"
#include "packages/system_folders.h"
#include "platform/atomic_file.h"
#include "platform/regular_file.h"

namespace packages {
namespace {

namespace fs = std::filesystem;

constexpr const char* kExtension = ".json";

RecordDamage FileDamage(platform::RegularFileRead read) {
    switch (read) {
        case platform::RegularFileRead::Read:
            return RecordDamage::None;
        case platform::RegularFileRead::NotRegular:
            return RecordDamage::NotRegularFile;
        case platform::RegularFileRead::TooLarge:
            return RecordDamage::TooLarge;
        default:
            return RecordDamage::Unreadable;
    }
}

// A folder whose name is its own can still be a link to a system folder. One that cannot be
// resolved (not there any more, or not to be searched by this user) leads nowhere else.
bool LeadsToSystemFolder(const std::string& folder) {
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(folder, error);
    return !error && resolved.string() != folder && IsSystemFolder(resolved.string());
}

// What the file at path holds: a sound record of fileCode, or why it is none; nullopt when there is
// no file.
std::optional<RecordDamage> ReadRecordFile(const std::string& path, const std::string& fileCode,
                                           ProductRecord& record) {
    std::string text;
    const platform::RegularFileRead read = platform::ReadRegularFile(path, kMaxRecordBytes, text);
    if (read == platform::RegularFileRead::Missing) return std::nullopt;
    if (read != platform::RegularFileRead::Read) return FileDamage(read);
    const RecordDamage damage = ParseProductRecord(text, fileCode, record);
    if (damage != RecordDamage::None) return damage;
    if (LeadsToSystemFolder(record.installFolder)) return RecordDamage::NotOwnFolder;
    if (HasLinkOnTheWay(record.installFolder, record.files) ||
        HasLinkOnTheWay(record.installFolder, record.folders)) {
        return RecordDamage::LinkOnTheWay;
    }
    return RecordDamage::None;
}

// The upgrade code of a record that got as far as naming one: for telling whose it claims to be.
std::string ClaimedUpgradeCode(const ProductRecord& partial) {
    return platform::IsGuid(partial.upgradeCode) ? platform::CanonicalGuid(partial.upgradeCode)
                                                 : std::string();
}

std::string Time(const timespec& time) {
    return std::to_string(time.tv_sec) + '.' + std::to_string(time.tv_nsec);
}

// What changes when a file is replaced or written to.
std::string FileStamp(const struct stat& status) {
    return std::to_string(status.st_ino) + '/' + std::to_string(status.st_size) + '/' +
           Time(status.st_mtim) + '/' + Time(status.st_ctim);
}

// A removed record must stay removed through a crash before the files it listed go for good.
void FlushFolder(const std::string& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

ProductDatabase::ProductDatabase(std::string stateFolder)
    : m_products(std::move(stateFolder) + "/products") {}

std::string ProductDatabase::RecordPath(const std::string& productCode) const {
    return m_products + "/" + platform::CanonicalGuid(productCode) + kExtension;
}

ProductDatabase::Lookup ProductDatabase::Read(const std::string& productCode,
                                              ProductRecord& record) const {
    // The code names a file, so only a well-formed one is ever looked up.
    if (!platform::IsGuid(productCode)) return Lookup::Missing;
    ProductRecord found;
    const auto damage =
        ReadRecordFile(RecordPath(productCode), platform::CanonicalGuid(productCode), found);
    if (!damage) return Lookup::Missing;
    if (*damage != RecordDamage::None) return Lookup::Damaged;
    record = std::move(found);
    return Lookup::Found;
}

bool ProductDatabase::Write(const ProductRecord& record) const {
    const std::optional<std::string> text = ProductRecordText(record);
    // A name that is not UTF-8 cannot be kept, and a record too large would be read as damaged.
    if (!text || text->size() > kMaxRecordBytes) return false;
    std::error_code error;
    fs::create_directories(m_products, error);
    if (error) return false;
    return platform::WriteFileAtomically(RecordPath(record.productCode), *text,
                                         platform::FileMode{0644}) == 0;
}

bool ProductDatabase::Remove(const std::string& productCode) const {
    if (unlink(RecordPath(productCode).c_str()) != 0) return errno == ENOENT;
    FlushFolder(m_products);
    return true;
}

std::vector<ProductRecord> ProductDatabase::All() const {
    std::vector<ProductRecord> records;
    for (RecordFile& file : Records().value_or(RecordFiles{})) {
        if (file.lookup == Lookup::Found) records.push_back(std::move(file.record));
    }
    std::sort(records.begin(), records.end(), [](const ProductRecord& a, const ProductRecord& b) {
        return a.productCode < b.productCode;
    });
    return records;
}

std::optional<RecordFiles> ProductDatabase::Records() const {
    RecordFiles files;
    std::error_code error;
    fs::directory_iterator it(m_products, error);
    if (error == std::errc::no_such_file_or_directory) return files;
    if (error) return std::nullopt;
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        const std::string code = path.stem().string();
        if (path.extension() != kExtension || !platform::IsGuid(code)) continue;
        RecordFile file{path.filename().string(), Lookup::Found, {}, RecordDamage::None, {}};
        // Gone since it was listed: a removal that ran meanwhile.
        const auto damage = ReadRecordFile(path.string(), code, file.record);
        if (!damage) continue;
        file.damage = *damage;
        if (file.damage != RecordDamage::None) {
            file.lookup = Lookup::Damaged;
            file.claimedUpgradeCode = ClaimedUpgradeCode(file.record);
            file.record = {};
        }
        files.push_back(std::move(file));
    }
    if (error) return std::nullopt;
    std::sort(files.begin(), files.end(),
              [](const RecordFile& a, const RecordFile& b) { return a.fileName < b.fileName; });
    return files;
}

std::optional<std::string> ProductDatabase::Stamp() const {
    std::vector<std::string> entries;
    std::error_code error;
    fs::directory_iterator it(m_products, error);
    if (error == std::errc::no_such_file_or_directory) return std::string();
    if (error) return std::nullopt;
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
        struct stat status {};
        if (lstat(it->path().c_str(), &status) != 0) continue;
        entries.push_back(it->path().filename().string() + '/' + FileStamp(status) + '\n');
    }
    if (error) return std::nullopt;
    std::sort(entries.begin(), entries.end());
    std::string stamp;
    for (const std::string& entry : entries) stamp += entry;
    return stamp;
}

const ProductDatabase::RecordFile* FindRecord(const RecordFiles& records,
                                              const std::string& productCode) {
    if (!platform::IsGuid(productCode)) return nullptr;
    const std::string fileName = platform::CanonicalGuid(productCode) + kExtension;
    const auto found = std::find_if(records.begin(), records.end(),
                                    [&](const auto& file) { return file.fileName == fileName; });
    return found == records.end() ? nullptr : &*found;
}

std::unordered_set<std::string> FilesOfOtherProducts(const RecordFiles& records,
                                                     const std::string& productCode) {
    std::unordered_set<std::string> files;
    for (const ProductDatabase::RecordFile& other : records) {
        if (other.lookup != ProductDatabase::Lookup::Found) continue;
        if (other.record.productCode == productCode) continue;
        files.insert(other.record.files.begin(), other.record.files.end());
    }
    return files;
}

}  // namespace packages
