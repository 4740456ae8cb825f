#include "platform/signed_manifest.h"

#include <cstdio>
#include <unordered_set>

#include <nlohmann/json.hpp>

namespace platform {
namespace {

using Json = nlohmann::ordered_json;

constexpr int kFormat = 1;
constexpr std::uint32_t kModeBits = 07777;

std::string OctalMode(std::uint32_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", mode & kModeBits);
    return text;
}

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
    if (!object.is_object() || object.size() != names.size()) return false;
    for (const char* name : names) {
        if (!object.contains(name)) return false;
    }
    return true;
}

std::optional<SignedEntry> ParseEntry(const Json& item) {
    const bool file = HasMembers(item, {"Path", "Type", "Mode", "Size", "SHA256"});
    const bool folder = HasMembers(item, {"Path", "Type", "Mode"});
    if (!file && !folder) return std::nullopt;
    const Json& path = item["Path"];
    const Json& type = item["Type"];
    const Json& mode = item["Mode"];
    if (!path.is_string() || !type.is_string() || !mode.is_string()) return std::nullopt;
    if (type.get<std::string>() != (file ? "file" : "folder")) return std::nullopt;
    SignedEntry entry;
    entry.path = path.get<std::string>();
    entry.folder = folder;
    const std::optional<std::uint32_t> bits = ParseMode(mode.get<std::string>());
    if (entry.path.empty() || !bits) return std::nullopt;
    entry.mode = *bits;
    if (folder) return entry;
    const Json& size = item["Size"];
    const Json& digest = item["SHA256"];
    if (!size.is_number_unsigned() || !digest.is_string()) return std::nullopt;
    const std::optional<Sha256Digest> parsed = ParseHexDigest(digest.get<std::string>());
    if (!parsed) return std::nullopt;
    entry.size = size.get<std::uint64_t>();
    entry.digest = *parsed;
    return entry;
}

}  // namespace

std::string SignedManifestText(const SignedManifest& manifest) {
    Json payload = Json::array();
    for (const SignedEntry& entry : manifest.payload) {
        Json item = {{"Path", entry.path},
                     {"Type", entry.folder ? "folder" : "file"},
                     {"Mode", OctalMode(entry.mode)}};
        if (!entry.folder) {
            item["Size"] = entry.size;
            item["SHA256"] = HexDigest(entry.digest);
        }
        payload.push_back(std::move(item));
    }
    const Json document = {{"Format", kFormat},
                           {"PackageJson", HexDigest(manifest.packageJson)},
                           {"Payload", std::move(payload)}};
    return document.dump(1) + "\n";
}

std::optional<SignedManifest> ParseSignedManifest(const std::string& text) {
    if (text.size() > kMaxSignedManifestBytes) return std::nullopt;
    const Json document = Json::parse(text, nullptr, false);
    if (!HasMembers(document, {"Format", "PackageJson", "Payload"})) return std::nullopt;
    const Json& format = document["Format"];
    const Json& packageJson = document["PackageJson"];
    const Json& payload = document["Payload"];
    if (!format.is_number_integer() || format.get<std::int64_t>() != kFormat ||
        !packageJson.is_string() || !payload.is_array()) {
        return std::nullopt;
    }
    SignedManifest manifest;
    const std::optional<Sha256Digest> digest = ParseHexDigest(packageJson.get<std::string>());
    if (!digest) return std::nullopt;
    manifest.packageJson = *digest;
    std::unordered_set<std::string> paths;
    for (const Json& item : payload) {
        std::optional<SignedEntry> entry = ParseEntry(item);
        if (!entry || !paths.insert(entry->path).second) return std::nullopt;
        manifest.payload.push_back(std::move(*entry));
    }
    return manifest;
}

}  // namespace platform
