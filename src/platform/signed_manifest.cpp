/*
 * Writes a SignedManifest as JSON text and reads it back, accepting only the exact shape the
 * writer produces. The document has four members: format 2, a power-of-two block size within
 * bounds, a hex digest, and a payload array. Each payload item is either a folder with path, type
 * and mode, or a file that adds a size and one digest per block. ParseSignedManifest first checks
 * the top level, then the block size, which ParseEntry needs to know how many digests a file must
 * carry. Any deviation, including a repeated or empty path, gives nullopt with no reason.
 */
#include "platform/signed_manifest.h"

#include <cstdio>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "platform/block_digests.h"

namespace platform {
namespace {

using Json = nlohmann::ordered_json;

// Format 1 held one digest of each whole file; nothing signed with it was ever released.
constexpr int kFormat = 2;
// Permission bits plus setuid, setgid and sticky; any higher bits of a mode are dropped when it is
// written.
constexpr std::uint32_t kModeBits = 07777;

// For example 0100755 is written as "0755". After the mask at most four digits remain, so eight
// characters are room enough.
std::string OctalMode(std::uint32_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & kModeBits);
    return text;
}

// Exactly four octal digits: "0644" gives 420, while "644" or "0648" are refused. The largest
// value is 07777, so this reads exactly what OctalMode writes.
std::optional<std::uint32_t> ParseMode(const std::string& text) {
    if (text.size() != 4) return std::nullopt;
    std::uint32_t mode = 0;
    for (const char digit : text) {
        if (digit < '0' || digit > '7') return std::nullopt;
        mode = mode * 8 + static_cast<std::uint32_t>(digit - '0');
    }
    return mode;
}

// Exactly these members, no other.
bool HasMembers(const Json& object, std::initializer_list<const char*> names) {
    // An equal member count together with every name being present means no extra member can
    // exist.
    if (!object.is_object() || object.size() != names.size()) return false;
    for (const char* name : names) {
        if (!object.contains(name)) return false;
    }
    return true;
}

// Exactly count digests; the count is checked before any is kept, whatever the array's length.
std::optional<std::vector<Sha256Digest>> ParseBlocks(const Json& digests, std::uint64_t count) {
    // Each digest must be a string that ParseHexDigest accepts; one bad digest refuses the whole
    // entry.
    if (!digests.is_array() || digests.size() != count) return std::nullopt;
    std::vector<Sha256Digest> blocks;
    blocks.reserve(digests.size());
    for (const Json& digest : digests) {
        if (!digest.is_string()) return std::nullopt;
        const std::optional<Sha256Digest> parsed = ParseHexDigest(digest.get<std::string>());
        if (!parsed) return std::nullopt;
        blocks.push_back(*parsed);
    }
    return blocks;
}

std::optional<SignedEntry> ParseEntry(const Json& item, std::uint64_t blockSize) {
    // The two member sets differ in size, so at most one of file and folder can be true.
    const bool file = HasMembers(item, {"Path", "Type", "Mode", "Size", "SHA256"});
    const bool folder = HasMembers(item, {"Path", "Type", "Mode"});
    if (!file && !folder) return std::nullopt;
    // A const operator[] on a missing key is not allowed in nlohmann::json; HasMembers has already
    // made sure these members exist.
    const Json& path = item["Path"];
    const Json& type = item["Type"];
    const Json& mode = item["Mode"];
    if (!path.is_string() || !type.is_string() || !mode.is_string()) return std::nullopt;
    // The type must agree with the member set: a folder-shaped item typed "file" is refused.
    if (type.get<std::string>() != (file ? "file" : "folder")) return std::nullopt;
    SignedEntry entry;
    entry.path = path.get<std::string>();
    entry.folder = folder;
    const std::optional<std::uint32_t> bits = ParseMode(mode.get<std::string>());
    // An empty path is refused; any other path is kept as written.
    if (entry.path.empty() || !bits) return std::nullopt;
    entry.mode = *bits;
    if (folder) return entry;
    const Json& size = item["Size"];
    // Negative or fractional sizes, and sizes written as strings, are refused.
    if (!size.is_number_unsigned()) return std::nullopt;
    entry.size = size.get<std::uint64_t>();
    // The digest count must equal BlockCount for this size and the manifest's block size.
    std::optional<std::vector<Sha256Digest>> blocks = ParseBlocks(item["SHA256"], BlockCount(entry.size, blockSize));
    if (!blocks) return std::nullopt;
    entry.blocks = std::move(*blocks);
    return entry;
}

bool IsBlockSize(const Json& size) {
    if (!size.is_number_unsigned()) return false;
    const std::uint64_t bytes = size.get<std::uint64_t>();
    // A power of two has a single bit set, so clearing the lowest bit gives zero: 4096 & 4095 is
    // 0, while 6144 & 6143 is 4096.
    return bytes >= kMinBlockSize && bytes <= kMaxBlockSize && (bytes & (bytes - 1)) == 0;
}

Json BlocksText(const std::vector<Sha256Digest>& blocks) {
    Json texts = Json::array();
    for (const Sha256Digest& block : blocks) texts.push_back(HexDigest(block));
    return texts;
}

}  // namespace

// ordered_json keeps insertion order, so members are written in the order built here. Folders
// carry no Size or SHA256. dump(1) indents by one space, and a newline ends the text.
std::string SignedManifestText(const SignedManifest& manifest) {
    Json payload = Json::array();
    for (const SignedEntry& entry : manifest.payload) {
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
    return document.dump(1) + "\n";
}

std::optional<SignedManifest> ParseSignedManifest(const std::string& text) {
    if (text.size() > kMaxSignedManifestBytes) return std::nullopt;
    // With exceptions off, bad JSON gives a discarded value, which is not an object, so HasMembers
    // refuses it.
    const Json document = Json::parse(text, nullptr, false);
    if (!HasMembers(document, {"Format", "BlockSize", "PackageJson", "Payload"})) return std::nullopt;
    const Json& format = document["Format"];
    const Json& packageJson = document["PackageJson"];
    const Json& payload = document["Payload"];
    // Format must be an integer equal to 2, so a format-1 document is refused.
    if (!format.is_number_integer() || format.get<std::int64_t>() != kFormat || !IsBlockSize(document["BlockSize"]) ||
        !packageJson.is_string() || !payload.is_array()) {
        return std::nullopt;
    }
    SignedManifest manifest;
    // The block size is read before the entries because each file's digest count depends on it.
    manifest.blockSize = document["BlockSize"].get<std::uint64_t>();
    const std::optional<Sha256Digest> digest = ParseHexDigest(packageJson.get<std::string>());
    if (!digest) return std::nullopt;
    manifest.packageJson = *digest;
    std::unordered_set<std::string> paths;
    for (const Json& item : payload) {
        std::optional<SignedEntry> entry = ParseEntry(item, manifest.blockSize);
        // A path seen before, or any entry that fails, refuses the whole manifest.
        if (!entry || !paths.insert(entry->path).second) return std::nullopt;
        manifest.payload.push_back(std::move(*entry));
    }
    return manifest;
}

}  // namespace platform
