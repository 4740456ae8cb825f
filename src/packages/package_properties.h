#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/guid.h"

namespace packages {

// Property names to values, sorted by name: the order the installer reports them in.
using PropertyMap = std::map<std::string, std::string>;

// The value of name; empty when it has none.
std::string PropertyValue(const PropertyMap& properties, const char* name);

// A letter or underscore, then letters, digits, underscores or periods.
bool IsPropertyName(const std::string& name);

// A property name an installation request may set: any but TRANSFORMS (in any case), which names
// the transforms themselves wherever a request is written out as the installer's command line.
bool IsRequestableName(const std::string& name);

// Every value with each [NAME] replaced by NAME's expanded value; an unknown name gives nothing.
// References nested deeper than kMaxExpansionDepth (a cycle, say) give nothing either; no value
// grows past kMaxExpandedLength, and all of them together follow at most kMaxExpandedReferences
// references and hold at most kMaxExpandedBytes, so no package can make expansion run away.
inline constexpr int kMaxExpansionDepth = 16;
inline constexpr std::size_t kMaxExpandedLength = 64 * 1024;
inline constexpr std::size_t kMaxExpandedReferences = 1 << 20;
inline constexpr std::size_t kMaxExpandedBytes = 16 << 20;
PropertyMap ExpandProperties(const PropertyMap& raw);

// The properties of package.json: ProductCode, UpgradeCode, ProductName and ProductVersion at the
// top level, then everything in its "Properties" object. nullopt when the text is not such a
// document (not JSON, a value that is not a string, a name that is not a property name).
std::optional<PropertyMap> ManifestProperties(const std::string& text);

// The properties of a transform, {"Properties": {...}}; nullopt when it has another shape.
std::optional<PropertyMap> TransformProperties(const std::string& text);

// No value of a package needs more than the longest path the machine accepts.
inline constexpr std::size_t kMaxPropertyLength = 4096;

// The properties an installation uses: the package's, then each transform's (nullopt for one that
// could not be read), then the request's, each winning over the ones before; [NAME]
// references expanded against the final values. ERROR_INSTALL_PACKAGE_INVALID when the package
// does not name its product and folder, or when a value before or after expansion holds a control
// character or is longer than kMaxPropertyLength, or when INSTALLDIR or SOURCELIST is not an
// absolute path or climbs with "..", or when INSTALLDIR names a system folder (IsSystemFolder);
// ERROR_INSTALL_TRANSFORM_FAILURE when a transform is none.
// resolved is set only on success.
std::uint32_t ResolveProperties(const std::string& manifest,
                                const std::vector<std::optional<std::string>>& transforms,
                                const PropertyMap& commandLine, PropertyMap& resolved);

// The texts of the transform files in their order, as ResolveProperties takes them: nullopt for one
// that cannot be read or is too large to be a transform.
std::vector<std::optional<std::string>> ReadTransforms(const std::vector<std::string>& paths);

// The folder INSTALLDIR names, as an absolute path without "." or ".." parts or a trailing slash;
// empty when the value is not an absolute path.
std::string InstallFolder(const PropertyMap& properties);

}  // namespace packages
