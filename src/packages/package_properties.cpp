#include "packages/package_properties.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "packages/system_folders.h"
#include "platform/package_installer_service.h"

namespace packages {
namespace {

using Json = nlohmann::json;

bool IsNameStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_';
}

bool IsNameCharacter(char c) {
    return IsNameStart(c) || std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '.';
}

bool EqualsIgnoringCase(const std::string& text, const char* upper) {
    return std::equal(
        text.begin(), text.end(), upper, upper + std::char_traits<char>::length(upper),
        [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
}

// The name of a reference "[NAME]" starting at value[at]; nullopt when there is none there, and the
// bracket is then plain text.
std::optional<std::string> ReferenceAt(const std::string& value, std::size_t at) {
    if (value[at] != '[') return std::nullopt;
    const std::size_t close = value.find(']', at + 1);
    if (close == std::string::npos) return std::nullopt;
    std::string name = value.substr(at + 1, close - at - 1);
    if (!IsPropertyName(name)) return std::nullopt;
    return name;
}

// What expanding a whole property map may still spend. References are counted because empty
// values would keep the text from ever growing; bytes because every value may reach the length
// limit.
struct Budget {
    std::size_t references = kMaxExpandedReferences;
    std::size_t bytes = kMaxExpandedBytes;
};

void AppendExpanded(const std::string& value, const PropertyMap& raw, int depth, Budget& budget,
                    std::string& out) {
    for (std::size_t at = 0;
         at < value.size() && out.size() < kMaxExpandedLength && budget.bytes > 0;) {
        const std::optional<std::string> name = ReferenceAt(value, at);
        if (!name) {
            out += value[at++];
            --budget.bytes;
            continue;
        }
        at += name->size() + 2;
        const auto found = raw.find(*name);
        if (found == raw.end() || depth >= kMaxExpansionDepth || budget.references == 0) continue;
        --budget.references;
        AppendExpanded(found->second, raw, depth + 1, budget, out);
    }
}

// Copies a JSON object of string values into properties; false when it is anything else.
bool ReadPropertiesObject(const Json& object, PropertyMap& properties) {
    if (!object.is_object()) return false;
    for (const auto& [name, value] : object.items()) {
        if (!IsPropertyName(name) || !value.is_string()) return false;
        properties[name] = value.get<std::string>();
    }
    return true;
}

// ---- Resolving --------------------------------------------------------------------------------

void Overlay(PropertyMap& properties, const PropertyMap& over) {
    for (const auto& [name, value] : over) properties[name] = value;
}

bool IsOptionalGuid(const std::string& text) {
    return text.empty() || platform::IsGuid(text);
}

// The package must say which product it is and where it goes, whatever overrides it later.
bool DeclaresProduct(const PropertyMap& properties) {
    return platform::IsGuid(PropertyValue(properties, "ProductCode")) &&
           IsOptionalGuid(PropertyValue(properties, "UpgradeCode")) &&
           !PropertyValue(properties, "INSTALLDIR").empty();
}

std::uint32_t ApplyTransforms(const std::vector<std::optional<std::string>>& transforms,
                              PropertyMap& properties) {
    for (const std::optional<std::string>& text : transforms) {
        const std::optional<PropertyMap> overrides =
            text ? TransformProperties(*text) : std::nullopt;
        if (!overrides) return platform::ERROR_INSTALL_TRANSFORM_FAILURE;
        Overlay(properties, *overrides);
    }
    return platform::ERROR_SUCCESS;
}

// A value that whoever is told the product can take at its word: no control character (a
// NUL would cut the folder a reader sees short of the one written to) and no longer than the
// longest path the machine accepts, which is more than any property of a package needs.
bool IsSoundValue(const std::string& value) {
    return value.size() <= kMaxPropertyLength &&
           std::none_of(value.begin(), value.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

bool AreSoundValues(const PropertyMap& properties) {
    return std::all_of(properties.begin(), properties.end(),
                       [](const auto& property) { return IsSoundValue(property.second); });
}

// The folders a package names are absolute and never climb: one ".." could lead anywhere.
bool IsSoundFolder(const PropertyMap& properties, const char* name) {
    const auto found = properties.find(name);
    if (found == properties.end()) return true;
    const std::filesystem::path folder(found->second);
    return folder.is_absolute() && std::none_of(folder.begin(), folder.end(),
                                                [](const auto& part) { return part == ".."; });
}

// The product's folder is its own: its removal takes what it holds.
bool AreSoundFolders(const PropertyMap& properties) {
    return IsSoundFolder(properties, "INSTALLDIR") && IsSoundFolder(properties, "SOURCELIST") &&
           !IsSystemFolder(InstallFolder(properties));
}

// A transform only lists properties; one this large is something else.
constexpr std::streamsize kMaxTransformBytes = 1 << 20;

std::optional<std::string> ReadSmallFile(const std::string& path, std::streamsize limit) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string text(static_cast<std::size_t>(limit) + 1, '\0');
    file.read(text.data(), limit + 1);
    if (file.bad() || file.gcount() > limit) return std::nullopt;
    text.resize(static_cast<std::size_t>(file.gcount()));
    return text;
}

}  // namespace

std::string PropertyValue(const PropertyMap& properties, const char* name) {
    const auto found = properties.find(name);
    return found == properties.end() ? std::string() : found->second;
}

bool IsRequestableName(const std::string& name) {
    return IsPropertyName(name) && !EqualsIgnoringCase(name, "TRANSFORMS");
}

bool IsPropertyName(const std::string& name) {
    return !name.empty() && IsNameStart(name.front()) &&
           std::all_of(name.begin(), name.end(), IsNameCharacter);
}

PropertyMap ExpandProperties(const PropertyMap& raw) {
    PropertyMap expanded;
    Budget budget;
    for (const auto& [name, value] : raw) AppendExpanded(value, raw, 0, budget, expanded[name]);
    return expanded;
}

std::optional<PropertyMap> ManifestProperties(const std::string& text) {
    const Json document = Json::parse(text, nullptr, false);
    if (!document.is_object()) return std::nullopt;
    PropertyMap properties;
    for (const char* name : {"ProductCode", "UpgradeCode", "ProductName", "ProductVersion"}) {
        const auto found = document.find(name);
        if (found == document.end()) continue;
        if (!found->is_string()) return std::nullopt;
        properties[name] = found->get<std::string>();
    }
    const auto declared = document.find("Properties");
    if (declared != document.end() && !ReadPropertiesObject(*declared, properties)) {
        return std::nullopt;
    }
    return properties;
}

std::optional<PropertyMap> TransformProperties(const std::string& text) {
    const Json document = Json::parse(text, nullptr, false);
    if (!document.is_object()) return std::nullopt;
    const auto declared = document.find("Properties");
    PropertyMap properties;
    if (declared == document.end() || !ReadPropertiesObject(*declared, properties)) {
        return std::nullopt;
    }
    return properties;
}

std::uint32_t ResolveProperties(const std::string& manifest,
                                const std::vector<std::optional<std::string>>& transforms,
                                const PropertyMap& commandLine, PropertyMap& resolved) {
    std::optional<PropertyMap> properties = ManifestProperties(manifest);
    if (!properties || !DeclaresProduct(*properties))
        return platform::ERROR_INSTALL_PACKAGE_INVALID;
    if (const std::uint32_t code = ApplyTransforms(transforms, *properties)) return code;
    Overlay(*properties, commandLine);
    if (!AreSoundValues(*properties)) return platform::ERROR_INSTALL_PACKAGE_INVALID;
    PropertyMap expanded = ExpandProperties(*properties);
    const bool stillNamed = platform::IsGuid(PropertyValue(expanded, "ProductCode")) &&
                            IsOptionalGuid(PropertyValue(expanded, "UpgradeCode"));
    if (!stillNamed || !AreSoundValues(expanded) || !AreSoundFolders(expanded)) {
        return platform::ERROR_INSTALL_PACKAGE_INVALID;
    }
    resolved = std::move(expanded);
    return platform::ERROR_SUCCESS;
}

std::vector<std::optional<std::string>> ReadTransforms(const std::vector<std::string>& paths) {
    std::vector<std::optional<std::string>> texts;
    for (const std::string& path : paths) texts.push_back(ReadSmallFile(path, kMaxTransformBytes));
    return texts;
}

std::string InstallFolder(const PropertyMap& properties) {
    const std::filesystem::path folder =
        std::filesystem::path(PropertyValue(properties, "INSTALLDIR")).lexically_normal();
    if (!folder.is_absolute()) return {};
    std::string text = folder.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace packages
