// A product record file, as the installer reads one named after the code below before it lists,
// counts or removes what the record names.

#include "fuzz_input.h"
#include "packages/product_record.h"

namespace {

constexpr char kFileCode[] = "{6F1C2E4A-1B7D-4C2A-9E51-0A3B5C7D9E11}";

bool SameRecord(const packages::ProductRecord& a, const packages::ProductRecord& b) {
    return a.productCode == b.productCode && a.upgradeCode == b.upgradeCode &&
           a.productName == b.productName && a.productVersion == b.productVersion &&
           a.installFolder == b.installFolder && a.installedAt == b.installedAt &&
           a.files == b.files && a.folders == b.folders;
}

// What a removal may go on with: its folder its own, every file inside it, every folder inside
// it or on the way to it.
void RequireKeepsToItsFolder(const packages::ProductRecord& record) {
    const std::string& folder = record.installFolder;
    Require(record.productCode == kFileCode, "the record is the file's product");
    Require(packages::IsPlainAbsolutePath(folder) && folder != "/", "a folder of its own");
    for (const std::string& file : record.files) {
        Require(packages::IsPlainAbsolutePath(file) && packages::IsInsideFolder(file, folder),
                "files inside the folder");
    }
    for (const std::string& made : record.folders) {
        Require(packages::IsPlainAbsolutePath(made) &&
                    (made == folder || packages::IsInsideFolder(made, folder) ||
                     packages::IsInsideFolder(folder, made)),
                "folders inside the folder or on the way to it");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = InputText(data, size);
    packages::ProductRecord record;
    if (packages::ParseProductRecord(text, kFileCode, record) != packages::RecordDamage::None) {
        return 0;
    }
    RequireKeepsToItsFolder(record);
    // What is read back once written is what was written.
    const std::optional<std::string> written = packages::ProductRecordText(record);
    Require(written.has_value(), "a record read can be written");
    packages::ProductRecord again;
    Require(
        packages::ParseProductRecord(*written, kFileCode, again) == packages::RecordDamage::None &&
            SameRecord(record, again),
        "a record written reads back the same");
    return 0;
}
