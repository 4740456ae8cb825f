/*
 * Writes and reads manifest.json, the signed list of a package's payload: its format, block size,
 * digest of the package JSON, and for each entry its path, type, mode and, for a file, its size
 * and one SHA-256 per block. SignedManifestText builds the document with ordered_json, so members
 * come out in a fixed order. ParseSignedManifest caps the text's size, then feeds it through the
 * library's SAX parser into ManifestReader, a state machine that refuses the first out-of-place
 * event; its Manifest then checks what needs the whole document.
 */
#include "packages/signed_manifest.h"

#include <cstdio>
#include <string_view>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "packages/block_digests.h"

namespace packages {
namespace {

using Json = nlohmann::ordered_json;

// Format 1 held one digest of each whole file; nothing signed with it was ever released.
constexpr int kFormat = 2;
// Only permission bits, setuid, setgid and sticky included, are written and read; file type bits
// are dropped.
constexpr std::uint32_t kModeBits = 07777;

// Always four octal digits, e.g. 0755 as "0755" and 04755 as "4755", the one form ParseMode
// accepts.
std::string OctalMode(std::uint32_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & kModeBits);
    return text;
}

// Exactly four octal digits: "755" and "00755" are both refused, and the largest, "7777", still
// fits kModeBits.
std::optional<std::uint32_t> ParseMode(const std::string& text) {
    if (text.size() != 4) return std::nullopt;
    std::uint32_t mode = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '7') return std::nullopt;
        mode = mode * 8 + static_cast<std::uint32_t>(digit - '0');
    }
    return mode;
}

// bytes & (bytes - 1) clears the lowest set bit, leaving zero only for a power of two: 65536 &
// 65535 is 0, but 98304 & 98303 is 65536.
bool IsBlockSize(std::uint64_t bytes) {
    return bytes >= kMinBlockSize && bytes <= kMaxBlockSize && (bytes & (bytes - 1)) == 0;
}

Json BlocksText(const std::vector<Sha256Digest>& blocks) {
    Json texts = Json::array();
    for (const Sha256Digest& block : blocks) texts.push_back(HexDigest(block));
    return texts;
}

// The members of the document and of an entry, each a bit, so that a member named twice, or one
// missing, shows.
constexpr unsigned kFormatMember = 1;
constexpr unsigned kBlockSizeMember = 2;
constexpr unsigned kPackageJsonMember = 4;
constexpr unsigned kPayloadMember = 8;
constexpr unsigned kPathMember = 16;
constexpr unsigned kTypeMember = 32;
constexpr unsigned kModeMember = 64;
constexpr unsigned kSizeMember = 128;
constexpr unsigned kDigestsMember = 256;

// An object is complete only when its seen bits equal one of these sets exactly: a document all
// four members, a folder path, type and mode, a file those plus size and digests.
constexpr unsigned kDocumentMembers =
    kFormatMember | kBlockSizeMember | kPackageJsonMember | kPayloadMember;
constexpr unsigned kFolderMembers = kPathMember | kTypeMember | kModeMember;
constexpr unsigned kFileMembers = kFolderMembers | kSizeMember | kDigestsMember;

// Reads manifest.json value by value straight into a manifest, refusing at the first thing out of
// place. A manifest names every file of the payload with its digests; building the whole document
// first cost more than every other check made before the copy.
// Threads: one thread. Owns the manifest it fills.
class ManifestReader : public nlohmann::json_sax<Json> {
public:
    // The manifest read, once a parse has gone through; nullopt when what was read does not add up.
    std::optional<SignedManifest> Manifest();

    // A value of a kind no member takes (null, boolean, negative or floating number, binary)
    // refuses the document at once.
    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    bool number_integer(number_integer_t) override { return false; }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool binary(binary_t&) override { return false; }
    bool number_unsigned(number_unsigned_t value) override;
    bool string(string_t& value) override;
    bool start_object(std::size_t) override;
    bool key(string_t& name) override;
    bool end_object() override;
    bool start_array(std::size_t) override;
    bool end_array() override;
    // A syntax error ends the parse as a refusal, so sax_parse returns false.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    // Start before the outer object, Document inside it, Payload inside the Payload array, Entry
    // inside one of its objects, Digests inside an entry's SHA256 array, Done once the outer
    // object has closed.
    enum class At { Start, Document, Payload, Entry, Digests, Done };

    bool Name(unsigned member, unsigned& seen);
    bool EndEntry();

    At m_at = At::Start;
    unsigned m_member = 0;  // the member whose value comes next
    unsigned m_documentMembers = 0;
    unsigned m_entryMembers = 0;
    std::uint64_t m_blockSize = 0;
    // Type and Mode are held as text until the entry closes, since only then is it known whether
    // the entry is a file or a folder.
    std::string m_type;
    std::string m_mode;
    SignedEntry m_entry;
    SignedManifest m_manifest;
};

// An unknown name arrives as 0 and is refused, as is a name already seen in this object; otherwise
// it is marked seen and the next value goes to it.
bool ManifestReader::Name(unsigned member, unsigned& seen) {
    if (member == 0 || (seen & member) != 0) return false;
    seen |= member;
    m_member = member;
    return true;
}

// Names are only looked up inside the document or an entry; any name not listed maps to 0, so an
// extra member makes the manifest invalid.
bool ManifestReader::key(string_t& name) {
    if (m_at == At::Document) {
        const unsigned member = name == "Format"        ? kFormatMember
                                : name == "BlockSize"   ? kBlockSizeMember
                                : name == "PackageJson" ? kPackageJsonMember
                                : name == "Payload"     ? kPayloadMember
                                                        : 0;
        return Name(member, m_documentMembers);
    }
    if (m_at == At::Entry) {
        const unsigned member = name == "Path"     ? kPathMember
                                : name == "Type"   ? kTypeMember
                                : name == "Mode"   ? kModeMember
                                : name == "Size"   ? kSizeMember
                                : name == "SHA256" ? kDigestsMember
                                                   : 0;
        return Name(member, m_entryMembers);
    }
    return false;
}

// Format must equal kFormat exactly. Size is taken as given; whether it agrees with the number of
// digests is checked in Manifest.
bool ManifestReader::number_unsigned(number_unsigned_t value) {
    if (m_at == At::Document && m_member == kFormatMember)
        return value == static_cast<number_unsigned_t>(kFormat);
    if (m_at == At::Document && m_member == kBlockSizeMember) {
        m_blockSize = value;
        return IsBlockSize(value);
    }
    if (m_at == At::Entry && m_member == kSizeMember) {
        m_entry.size = value;
        return true;
    }
    return false;
}

// Inside Digests each string must be a 64-digit lowercase digest and is appended in order, one per
// block.
bool ManifestReader::string(string_t& value) {
    if (m_at == At::Digests) {
        const std::optional<Sha256Digest> digest = ParseHexDigest(value);
        if (digest) m_entry.blocks.push_back(*digest);
        return digest.has_value();
    }
    if (m_at == At::Document && m_member == kPackageJsonMember) {
        const std::optional<Sha256Digest> digest = ParseHexDigest(value);
        if (digest) m_manifest.packageJson = *digest;
        return digest.has_value();
    }
    if (m_at != At::Entry) return false;
    switch (m_member) {
        case kPathMember:
            m_entry.path = std::move(value);
            return !m_entry.path.empty();
        case kTypeMember:
            m_type = std::move(value);
            // Type and Mode are only kept here; EndEntry checks them.
            return true;
        case kModeMember:
            m_mode = std::move(value);
            return true;
        default:
            return false;
    }
}

// The first object is the document; any later one must be an entry directly in the Payload array,
// started with no members seen and a fresh SignedEntry, so an object as a member's value is
// refused.
bool ManifestReader::start_object(std::size_t) {
    if (m_at == At::Start) {
        m_at = At::Document;
        return true;
    }
    if (m_at != At::Payload) return false;
    m_at = At::Entry;
    m_entryMembers = 0;
    m_entry = SignedEntry{};
    return true;
}

bool ManifestReader::end_object() {
    if (m_at == At::Entry) return EndEntry();
    // The document closes only with all four members seen; an object closing in any other state
    // refuses.
    if (m_at != At::Document || m_documentMembers != kDocumentMembers) return false;
    m_at = At::Done;
    return true;
}

// Arrays are allowed only as the Payload value and as an entry's SHA256 value; m_member says which
// member's value is starting.
bool ManifestReader::start_array(std::size_t) {
    if (m_at == At::Document && m_member == kPayloadMember) {
        m_at = At::Payload;
        return true;
    }
    if (m_at == At::Entry && m_member == kDigestsMember) {
        m_at = At::Digests;
        return true;
    }
    return false;
}

// Closing Payload goes back to the document and closing Digests back to the entry, so further
// members can follow.
bool ManifestReader::end_array() {
    if (m_at == At::Payload) {
        m_at = At::Document;
        return true;
    }
    if (m_at != At::Digests) return false;
    m_at = At::Entry;
    return true;
}

// An entry is a folder or a file by its members and says so in its type.
bool ManifestReader::EndEntry() {
    // A folder that also has a Size member matches neither set and is refused, as is a file entry
    // whose Type says "folder".
    const bool file = m_entryMembers == kFileMembers;
    const bool folder = m_entryMembers == kFolderMembers;
    const std::optional<std::uint32_t> mode = ParseMode(m_mode);
    if ((!file && !folder) || m_type != (file ? "file" : "folder") || !mode) return false;
    m_entry.folder = folder;
    m_entry.mode = *mode;
    m_manifest.payload.push_back(std::move(m_entry));
    m_at = At::Payload;
    return true;
}

// What can only be checked once everything is read, as the block size may come last: one digest
// per block of each file, and each path once.
std::optional<SignedManifest> ManifestReader::Manifest() {
    // A parse refused early, or one that never closed the document, leaves m_at short of Done.
    if (m_at != At::Done) return std::nullopt;
    m_manifest.blockSize = m_blockSize;
    // The views point into the entries' own paths, which stay in place while the set is used.
    std::unordered_set<std::string_view> paths;
    for (const SignedEntry& entry : m_manifest.payload) {
        if (!paths.insert(entry.path).second) return std::nullopt;
        // Each file needs exactly BlockCount(size, blockSize) digests; folders carry none.
        if (!entry.folder && entry.blocks.size() != BlockCount(entry.size, m_blockSize))
            return std::nullopt;
    }
    return std::move(m_manifest);
}

}  // namespace

std::string SignedManifestText(const SignedManifest& manifest) {
    Json payload = Json::array();
    for (const SignedEntry& entry : manifest.payload) {
        // Folders get only path, type and mode and files also size and digests, matching
        // kFolderMembers and kFileMembers, so the text reads back through ManifestReader.
        Json item = {{"Path", entry.path},
                     {"Type", entry.folder ? "folder" : "file"},
                     {"Mode", OctalMode(entry.mode)}};
        if (!entry.folder) {
            item["Size"] = entry.size;
            item["SHA256"] = BlocksText(entry.blocks);
        }
        payload.push_back(std::move(item));
    }
    const Json document = {{"Format", kFormat},
                           {"BlockSize", manifest.blockSize},
                           {"PackageJson", HexDigest(manifest.packageJson)},
                           {"Payload", std::move(payload)}};
    // dump(1) indents each level by one space.
    return document.dump(1) + "\n";
}

std::optional<SignedManifest> ParseSignedManifest(const std::string& text) {
    // The size is checked before any parsing, so an oversized text is refused without being read.
    if (text.size() > kMaxSignedManifestBytes) return std::nullopt;
    ManifestReader reader;
    // False when the reader refuses an event or the text is not JSON; trailing text after the
    // document also fails under the library's default strict mode. A true result still has to pass
    // Manifest's checks.
    if (!Json::sax_parse(text, &reader)) return std::nullopt;
    return reader.Manifest();
}

}  // namespace packages
