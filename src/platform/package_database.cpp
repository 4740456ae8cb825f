/*
 * Keeps one JSON document per installed product in the products folder under the state folder,
 * named by the product code in the form CanonicalGuid gives. ToJson and FromJson map a
 * ProductRecord to an object with fixed keys. A file counts as damaged unless every key is present
 * with the right type and the product code passes IsGuid. Read looks up one product and Records
 * lists the whole folder; All keeps only the readable records, and FilesOfOtherProducts builds on
 * All. Write creates the folder, then replaces the file through WriteFileAtomically.
 */
#include "platform/package_database.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/atomic_file.h"
#include "platform/package_properties.h"

namespace platform {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

Json ToJson(const ProductRecord& record) {
    return Json{{"ProductCode", record.productCode},
                {"UpgradeCode", record.upgradeCode},
                {"ProductName", record.productName},
                {"ProductVersion", record.productVersion},
                {"InstallFolder", record.installFolder},
                {"InstalledAt", record.installedAt},
                {"Files", record.files},
                {"Folders", record.folders}};
}

// False when the key is absent or is not a string; value is then left as it was.
bool ReadString(const Json& document, const char* name, std::string& value) {
    const auto found = document.find(name);
    if (found == document.end() || !found->is_string()) return false;
    value = found->get<std::string>();
    return true;
}

// Appends to values and never clears them, so a non-string element returns false after the earlier
// elements have already been added.
bool ReadStrings(const Json& document, const char* name, std::vector<std::string>& values) {
    const auto found = document.find(name);
    if (found == document.end() || !found->is_array()) return false;
    for (const Json& value : *found) {
        if (!value.is_string()) return false;
        values.push_back(value.get<std::string>());
    }
    return true;
}

// The checks short-circuit in this order, so on false the record may already hold some fields;
// Records clears such a partial record.
bool FromJson(const Json& document, ProductRecord& record) {
    return document.is_object() && ReadString(document, "ProductCode", record.productCode) &&
           ReadString(document, "UpgradeCode", record.upgradeCode) &&
           ReadString(document, "ProductName", record.productName) &&
           ReadString(document, "ProductVersion", record.productVersion) &&
           ReadString(document, "InstallFolder", record.installFolder) &&
           ReadString(document, "InstalledAt", record.installedAt) &&
           ReadStrings(document, "Files", record.files) &&
           ReadStrings(document, "Folders", record.folders) && IsGuid(record.productCode);
}

bool ReadRecordFile(const std::string& path, ProductRecord& record) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // With exceptions turned off, malformed text parses to a discarded value that is_object
    // rejects, so bad JSON reads as damaged rather than throwing.
    return FromJson(Json::parse(text, nullptr, false), record);
}

}  // namespace

// A state folder "S" keeps its records in "S/products".
ProductDatabase::ProductDatabase(std::string stateFolder)
    : m_products(std::move(stateFolder) + "/products") {}

std::string ProductDatabase::RecordPath(const std::string& productCode) const {
    return m_products + "/" + CanonicalGuid(productCode) + ".json";
}

ProductDatabase::Lookup ProductDatabase::Read(const std::string& productCode,
                                              ProductRecord& record) const {
    // The code names a file, so only a well-formed one is ever looked up.
    if (!IsGuid(productCode)) return Lookup::Missing;
    const std::string path = RecordPath(productCode);
    std::error_code error;
    // An error while checking is reported as Damaged, not Missing, so a record that cannot be seen
    // is never taken to be absent.
    if (!fs::exists(path, error)) return error ? Lookup::Damaged : Lookup::Missing;
    return ReadRecordFile(path, record) ? Lookup::Found : Lookup::Damaged;
}

bool ProductDatabase::Write(const ProductRecord& record) const {
    std::error_code error;
    // No error when the folder already exists.
    fs::create_directories(m_products, error);
    if (error) return false;
    std::string text;
    try {
        text = ToJson(record).dump(2) + "\n";
    } catch (const Json::exception&) {
        return false;  // a name that is not UTF-8 cannot be kept
    }
    return WriteFileAtomically(RecordPath(record.productCode), text, FileMode{0644}) == 0;
}

bool ProductDatabase::Remove(const std::string& productCode) const {
    // A file that is already gone counts as removed, so removing twice succeeds; errno is read
    // only when unlink has failed.
    return unlink(RecordPath(productCode).c_str()) == 0 || errno == ENOENT;
}

std::vector<ProductRecord> ProductDatabase::All() const {
    std::vector<ProductRecord> records;
    // A folder that cannot be listed gives the same empty result as a folder with no records.
    for (RecordFile& file : Records().value_or(std::vector<RecordFile>{})) {
        if (file.lookup == Lookup::Found) records.push_back(std::move(file.record));
    }
    std::sort(records.begin(), records.end(), [](const ProductRecord& a, const ProductRecord& b) {
        return a.productCode < b.productCode;
    });
    return records;
}

std::optional<std::vector<ProductDatabase::RecordFile>> ProductDatabase::Records() const {
    std::vector<RecordFile> files;
    std::error_code error;
    fs::directory_iterator it(m_products, error);
    // No records folder yet means no products: an empty list rather than nullopt.
    if (error == std::errc::no_such_file_or_directory) return files;
    if (error) return std::nullopt;
    // A failed step sets error, which ends the loop and makes the result nullopt below.
    for (const fs::directory_iterator end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        // Skips every other name, such as a writer's temporary file, or "x.json" where x is not a
        // product code.
        if (path.extension() != ".json" || !IsGuid(path.stem().string())) continue;
        RecordFile file{path.filename().string(), Lookup::Damaged, {}};
        if (ReadRecordFile(path.string(), file.record)) {
            file.lookup = Lookup::Found;
        } else {
            // Clears whatever FromJson filled before it failed, so record is set only when lookup
            // is Found.
            file.record = {};
        }
        files.push_back(std::move(file));
    }
    if (error) return std::nullopt;
    // Sorted because directory iteration order is unspecified.
    std::sort(files.begin(), files.end(), [](const RecordFile& a, const RecordFile& b) {
        return a.fileName < b.fileName;
    });
    return files;
}

std::unordered_set<std::string> FilesOfOtherProducts(const ProductDatabase& database,
                                                     const std::string& productCode) {
    std::unordered_set<std::string> files;
    for (const ProductRecord& other : database.All()) {
        // Compared as exact strings; the set merges a path that several other products list.
        if (other.productCode != productCode) files.insert(other.files.begin(), other.files.end());
    }
    return files;
}

}  // namespace platform
