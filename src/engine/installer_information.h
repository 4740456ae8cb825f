#pragma once

#include <optional>
#include <string>
#include <string_view>

// Reading of the installer's information lines ("Property(S): SOURCELIST = /opt/quarn/host").
// Plain searches: they take time in proportion to the text and no stack at all, whatever a
// package puts into its values.

// What follows the last marker of text that leaves a value, as the pattern "(.+MARKER)(.+)"
// matched against the whole text takes it: at least one character before the marker, at least
// one after it, and no line break anywhere in the text. nullopt when the text does not match.
std::optional<std::string> ValueAfterMarker(std::string_view text, std::string_view marker);

// The value of the line that reports exactly the property name (text beginning with
// "Property(S): NAME = "); nullopt for any other line, also one that merely mentions the name.
std::optional<std::string> ReportedProperty(std::string_view text, std::string_view name);
