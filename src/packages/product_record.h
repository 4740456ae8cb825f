#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace packages {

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

// Why a record file cannot be taken at its word. Its removal would delete what it lists, so only a
// record that keeps to its own folder is one.
enum class RecordDamage {
    None,
    NotRegularFile,  // a link, a folder, a FIFO, a device
    TooLarge,        // more than kMaxRecordBytes
    Unreadable,      // it could not be opened or read
    NotARecord,      // not JSON, or a member missing or of another type
    NotItsCode,      // its ProductCode is not the code, in capitals, that its file is named after
    NotOwnFolder,    // InstallFolder is not absolute, has "." or ".." parts, or is a system folder
    FileOutside,     // a Files entry is not absolute, has "." or ".." parts, or is not inside it
    FolderOutside,   // a Folders entry is neither inside InstallFolder nor on the way to it
    LinkOnTheWay,    // a link on the disk stands between InstallFolder and what it lists
};

// The reason, in an administrator's words ("it lists a file outside its folder").
const char* RecordDamageText(RecordDamage damage);

// A product with hundreds of thousands of files fits; a record of more is none.
inline constexpr std::size_t kMaxRecordBytes = 16 << 20;

// The record in text, the record file named after fileCode ("{…}" of "{…}.json") holds:
// RecordDamage::None with record filled in, or why it is no sound record. The fields read before
// the damage was found are left in record, so that a caller can tell whose a damaged record claims
// to be; nothing else may be taken from it.
RecordDamage ParseProductRecord(std::string_view text, const std::string& fileCode,
                                ProductRecord& record);

// The record as its file holds it; nullopt when a text is not UTF-8 and so cannot be kept.
std::optional<std::string> ProductRecordText(const ProductRecord& record);

// Whether path is absolute and without empty, "." or ".." parts or a trailing slash: the form
// the installer writes every path of a record in.
bool IsPlainAbsolutePath(std::string_view path);
// Whether path lies strictly inside folder, both in that form.
bool IsInsideFolder(std::string_view path, std::string_view folder);

}  // namespace packages
