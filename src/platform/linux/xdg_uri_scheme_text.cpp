#include "platform/linux/xdg_uri_scheme_text.h"

#include <algorithm>
#include <vector>

namespace uri_scheme::xdg {
namespace {

constexpr std::string_view kDefaultApplications = "Default Applications";
constexpr std::string_view kBlanks = " \t\r";

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Readers unescape backslashes and may strip blanks around the value, so both are written as
// escapes.
std::string StringValue(std::string_view value) {
    std::string escaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == ' ' && (i == 0 || i + 1 == value.size())) {
            escaped += "\\s";
            continue;
        }
        if (value[i] == '\\') escaped += '\\';
        escaped += value[i];
    }
    return escaped;
}

// One argument of Exec: quoted, with the characters special inside quotes escaped and '%' doubled
// so it is never taken for a field code. Exec is a string value, unescaped before it is split into
// arguments, so every backslash of the quoted form is doubled once more.
std::string ExecArgument(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (const char c : quoted) {
        if (c == '\\' || c == '%') value += c;
        value += c;
    }
    return value;
}

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = std::min(text.find('\n'), text.size());
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + '\n';
    return text;
}

std::optional<std::string_view> GroupName(std::string_view line) {
    const auto trimmed = Trimmed(line);
    if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') return std::nullopt;
    return trimmed.substr(1, trimmed.size() - 2);
}

// MIME types are compared without regard to case, as readers do.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](char x, char y) { return lower(x) == lower(y); });
}

bool KeyIs(std::string_view line, std::string_view key) {
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || Trimmed(line).starts_with('#')) return false;
    return SameIgnoringCase(Trimmed(line.substr(0, equals)), key);
}

// A value is a ';'-separated list of desktop ids; ours must be its only entry.
bool NamesOnly(std::string_view line, std::string_view desktopId) {
    std::string_view list = line.substr(line.find('=') + 1);
    bool found = false;
    while (!list.empty()) {
        const auto end = std::min(list.find(';'), list.size());
        const auto entry = Trimmed(list.substr(0, end));
        if (!entry.empty() && (found || entry != desktopId)) return false;
        found = found || !entry.empty();
        list.remove_prefix(std::min(end + 1, list.size()));
    }
    return found;
}

// Our line goes right below the first [Default Applications], or into a new one at the end.
void Place(std::vector<std::string>& lines, std::optional<std::size_t> header, std::string line) {
    if (header) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*header) + 1, std::move(line));
        return;
    }
    if (!lines.empty() && !Trimmed(lines.back()).empty()) lines.emplace_back();
    lines.emplace_back("[" + std::string(kDefaultApplications) + "]");
    lines.push_back(std::move(line));
}

}  // namespace

std::string DesktopEntry(std::string_view scheme, std::string_view description,
                         std::string_view program) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           StringValue(description) +
           "\n"
           "NoDisplay=true\n"
           "MimeType=x-scheme-handler/" +
           std::string(scheme) +
           ";\n"
           "Exec=" +
           ExecArgument(program) + " %u\n";
}

// Later duplicates of the key are dropped, as a reader would let the last one win over ours.
std::string WithDefault(std::string_view text, std::string_view mimeType,
                        std::string_view desktopId) {
    const std::string ours = std::string(mimeType) + "=" + std::string(desktopId);
    std::vector<std::string> lines;
    std::optional<std::size_t> header;
    bool inDefaults = false;
    bool placed = false;
    for (auto& line : SplitLines(text)) {
        if (const auto group = GroupName(line)) {
            inDefaults = *group == kDefaultApplications;
            if (inDefaults && !header) header = lines.size();
        } else if (inDefaults && KeyIs(line, mimeType)) {
            if (!placed) lines.push_back(ours);
            placed = true;
            continue;
        }
        lines.push_back(std::move(line));
    }
    if (!placed) Place(lines, header, ours);
    return JoinLines(lines);
}

std::optional<std::string> WithoutDefault(std::string_view text, std::string_view mimeType,
                                          std::string_view desktopId) {
    std::vector<std::string> lines;
    bool inDefaults = false;
    bool removed = false;
    for (auto& line : SplitLines(text)) {
        if (const auto group = GroupName(line)) {
            inDefaults = *group == kDefaultApplications;
        } else if (inDefaults && KeyIs(line, mimeType) && NamesOnly(line, desktopId)) {
            removed = true;
            continue;
        }
        lines.push_back(std::move(line));
    }
    if (!removed) return std::nullopt;
    return JoinLines(lines);
}

// The last line of the key counts, as it does for readers of the file.
bool IsDefault(std::string_view text, std::string_view mimeType, std::string_view desktopId) {
    bool inDefaults = false;
    bool ours = false;
    for (const auto& line : SplitLines(text)) {
        if (const auto group = GroupName(line)) {
            inDefaults = *group == kDefaultApplications;
        } else if (inDefaults && KeyIs(line, mimeType)) {
            ours = NamesOnly(line, desktopId);
        }
    }
    return ours;
}

}  // namespace uri_scheme::xdg
