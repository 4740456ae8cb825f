#include "packages/product_record.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "packages/package_properties.h"
#include "packages/system_folders.h"

namespace packages {
namespace {

using Json = nlohmann::json;

enum class Member {
    ProductCode,
    UpgradeCode,
    ProductName,
    ProductVersion,
    InstallFolder,
    InstalledAt,
    Files,
    Folders,
    Other
};

constexpr std::array<std::pair<std::string_view, Member>, 8> kMembers = {{
    {"ProductCode", Member::ProductCode},
    {"UpgradeCode", Member::UpgradeCode},
    {"ProductName", Member::ProductName},
    {"ProductVersion", Member::ProductVersion},
    {"InstallFolder", Member::InstallFolder},
    {"InstalledAt", Member::InstalledAt},
    {"Files", Member::Files},
    {"Folders", Member::Folders},
}};

Member MemberNamed(std::string_view name) {
    for (const auto& [known, member] : kMembers) {
        if (known == name) return member;
    }
    return Member::Other;
}

bool IsList(Member member) {
    return member == Member::Files || member == Member::Folders;
}

// Reads a record's JSON straight into the record, event by event, so that its memory follows the
// texts it keeps rather than a document tree several times the file's size. Members of other
// names are passed over, whatever they hold, so a later writer may add some; one of ours twice or
// of another type makes the text no record.
// Threads: one thread. Borrows the record.
class RecordReader : public nlohmann::json_sax<Json> {
public:
    explicit RecordReader(ProductRecord& record) : m_record(record) {}

    // Whether every member was there.
    bool Complete() const { return m_seen == (1u << kMembers.size()) - 1; }

    bool null() override { return Scalar(); }
    bool boolean(bool) override { return Scalar(); }
    bool number_integer(number_integer_t) override { return Scalar(); }
    bool number_unsigned(number_unsigned_t) override { return Scalar(); }
    bool number_float(number_float_t, const string_t&) override { return Scalar(); }
    bool binary(binary_t&) override { return false; }

    bool string(string_t& value) override {
        if (m_depth == 2 && m_inList) {
            List().push_back(std::move(value));
            return true;
        }
        if (m_depth != 1) return m_depth > 1;
        if (IsList(m_member)) return false;
        if (std::string* field = Field()) *field = std::move(value);
        return true;
    }

    bool key(string_t& name) override {
        if (m_depth != 1) return true;
        m_member = MemberNamed(name);
        if (m_member == Member::Other) return true;
        const unsigned bit = 1u << static_cast<unsigned>(m_member);
        if ((m_seen & bit) != 0) return false;
        m_seen |= bit;
        return true;
    }

    bool start_object(std::size_t) override { return Open(false); }
    bool end_object() override { return Close(); }
    bool start_array(std::size_t) override { return Open(true); }
    bool end_array() override { return Close(); }

    bool parse_error(std::size_t, const std::string&, const Json::exception&) override {
        return false;
    }

private:
    // The record is one object; a member of ours holds a string, or for a list an array of them.
    bool Open(bool array) {
        if (m_depth == 0 && array) return false;
        if (m_depth == 1 && m_member != Member::Other) {
            if (!array || !IsList(m_member)) return false;
            m_inList = true;
        }
        if (m_depth == 2 && m_inList) return false;
        ++m_depth;
        return true;
    }

    bool Close() {
        --m_depth;
        if (m_depth == 1) m_inList = false;
        return true;
    }

    bool Scalar() const {
        if (m_depth == 2 && m_inList) return false;
        return m_depth > 1 || (m_depth == 1 && m_member == Member::Other);
    }

    std::string* Field() {
        switch (m_member) {
            case Member::ProductCode:
                return &m_record.productCode;
            case Member::UpgradeCode:
                return &m_record.upgradeCode;
            case Member::ProductName:
                return &m_record.productName;
            case Member::ProductVersion:
                return &m_record.productVersion;
            case Member::InstallFolder:
                return &m_record.installFolder;
            case Member::InstalledAt:
                return &m_record.installedAt;
            default:
                return nullptr;
        }
    }

    std::vector<std::string>& List() {
        return m_member == Member::Files ? m_record.files : m_record.folders;
    }

    ProductRecord& m_record;
    int m_depth = 0;                  // how many objects and arrays are open
    Member m_member = Member::Other;  // the top-level member whose value is being read
    bool m_inList = false;            // within the array of Files or Folders
    unsigned m_seen = 0;              // a bit for each of our members met
};

// A folder of its own: a product that names a shared one would take what is not its own with it.
bool IsOwnFolder(const std::string& folder) {
    return IsPlainAbsolutePath(folder) && !IsSystemFolder(folder);
}

// The installation also records the folders it made on the way to its folder; a removal takes
// those only once empty, and never a system folder.
bool IsOnTheWay(std::string_view folder, std::string_view installFolder) {
    return IsInsideFolder(installFolder, folder);
}

RecordDamage JudgeRecord(const ProductRecord& record, const std::string& fileCode) {
    if (!platform::IsGuid(record.productCode) || record.productCode != fileCode ||
        platform::CanonicalGuid(fileCode) != fileCode) {
        return RecordDamage::NotItsCode;
    }
    const std::string& folder = record.installFolder;
    if (!IsOwnFolder(folder)) return RecordDamage::NotOwnFolder;
    const bool filesInside =
        std::all_of(record.files.begin(), record.files.end(), [&](const std::string& file) {
            return IsPlainAbsolutePath(file) && IsInsideFolder(file, folder);
        });
    if (!filesInside) return RecordDamage::FileOutside;
    const bool foldersOwn =
        std::all_of(record.folders.begin(), record.folders.end(), [&](const std::string& made) {
            return IsPlainAbsolutePath(made) &&
                   (made == folder || IsInsideFolder(made, folder) || IsOnTheWay(made, folder));
        });
    return foldersOwn ? RecordDamage::None : RecordDamage::FolderOutside;
}

}  // namespace

const char* RecordDamageText(RecordDamage damage) {
    switch (damage) {
        case RecordDamage::None:
            return "it is sound";
        case RecordDamage::NotRegularFile:
            return "it is not a regular file";
        case RecordDamage::TooLarge:
            return "it is larger than a product record can be";
        case RecordDamage::Unreadable:
            return "it cannot be read";
        case RecordDamage::NotARecord:
            return "it is not a product record";
        case RecordDamage::NotItsCode:
            return "its product code is not the one its file is named after";
        case RecordDamage::NotOwnFolder:
            return "its install folder is not an absolute folder of its own (a system folder, say)";
        case RecordDamage::FileOutside:
            return "it lists a file outside its install folder";
        case RecordDamage::FolderOutside:
            return "it lists a folder outside its install folder";
        case RecordDamage::LinkOnTheWay:
            return "a link stands between its install folder and what it lists";
    }
    return "it is damaged";
}

RecordDamage ParseProductRecord(std::string_view text, const std::string& fileCode,
                                ProductRecord& record) {
    RecordReader reader(record);
    if (!Json::sax_parse(text, &reader) || !reader.Complete()) return RecordDamage::NotARecord;
    return JudgeRecord(record, fileCode);
}

std::optional<std::string> ProductRecordText(const ProductRecord& record) {
    const Json document{{"ProductCode", record.productCode},
                        {"UpgradeCode", record.upgradeCode},
                        {"ProductName", record.productName},
                        {"ProductVersion", record.productVersion},
                        {"InstallFolder", record.installFolder},
                        {"InstalledAt", record.installedAt},
                        {"Files", record.files},
                        {"Folders", record.folders}};
    try {
        return document.dump(2) + "\n";
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

bool IsPlainAbsolutePath(std::string_view path) {
    if (path.empty() || path.front() != '/') return false;
    if (path == "/") return true;
    if (path.back() == '/') return false;
    for (std::size_t start = 1; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

bool IsInsideFolder(std::string_view path, std::string_view folder) {
    if (folder == "/") return path.size() > 1 && path.front() == '/';
    return path.size() > folder.size() + 1 && path.starts_with(folder) &&
           path[folder.size()] == '/';
}

}  // namespace packages
