/*
 * Picks values out of single installer information lines: what follows the last occurrence of a
 * marker, or what follows a named "Property(S): " report.
 */
#include "engine/installer_information.h"

std::optional<std::string> ValueAfterMarker(std::string_view text, std::string_view marker) {
    if (text.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
    if (marker.empty() || text.size() < marker.size() + 2) return std::nullopt;
    // The last marker that still leaves one character for the value.
    const std::size_t at = text.rfind(marker, text.size() - marker.size() - 1);
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    return std::string(text.substr(at + marker.size()));
}

std::optional<std::string> ReportedProperty(std::string_view text, std::string_view name) {
    constexpr std::string_view kReport = "Property(S): ";
    constexpr std::string_view kEquals = " = ";
    if (text.substr(0, kReport.size()) != kReport) return std::nullopt;
    text.remove_prefix(kReport.size());
    if (text.substr(0, name.size()) != name) return std::nullopt;
    text.remove_prefix(name.size());
    if (text.substr(0, kEquals.size()) != kEquals) return std::nullopt;
    return std::string(text.substr(kEquals.size()));
}
