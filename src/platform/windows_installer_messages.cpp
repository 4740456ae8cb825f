#include "platform/windows_installer_messages.h"

#include <cstdlib>

namespace platform {

namespace {

bool NeedsQuotes(const std::string& value) {
    return value.empty() || value.find_first_of(" \"") != std::string::npos;
}

std::string Quoted(const std::string& value) {
    std::string quoted = "\"";
    for (const char c : value) {
        quoted += c;
        if (c == '"') quoted += '"';
    }
    return quoted + '"';
}

std::string Joined(const std::vector<std::string>& parts, char separator) {
    std::string joined;
    for (const std::string& part : parts) {
        if (!joined.empty()) joined += separator;
        joined += part;
    }
    return joined;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A value runs to the next space or the end; it reads like a plain string-to-integer conversion.
std::int32_t ReadValue(const char* value) {
    return static_cast<std::int32_t>(std::strtoll(value, nullptr, 10));
}

const char* NextField(const char* cursor) {
    while (*cursor != '\0' && *cursor != ' ') ++cursor;
    return cursor;
}

// "Ending program <id> (<file>): <how it went>", the file being whatever stands up to the last
// "): ", since a file name may hold both a parenthesis and a colon.
std::optional<EndedProgram> ReadEndedProgram(std::string_view text) {
    if (!text.starts_with(kEndedProgramInfo)) return std::nullopt;
    text.remove_prefix(std::string_view(kEndedProgramInfo).size());
    const std::size_t open = text.find(" (");
    const std::size_t close = text.rfind("): ");
    if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2)
        return std::nullopt;
    return EndedProgram{std::string(text.substr(0, open)),
                        std::string(text.substr(open + 2, close - open - 2)),
                        std::string(text.substr(close + 3))};
}

}  // namespace

std::string InstallerCommandLine(const InstallRequest& request) {
    std::string line;
    if (!request.transforms.empty()) line = "transforms=" + Quoted(Joined(request.transforms, ';'));
    for (const auto& [name, value] : request.properties) {
        if (!line.empty()) line += ' ';
        line += name + '=' + (NeedsQuotes(value) ? Quoted(value) : value);
    }
    return line;
}

bool ParseProgressFields(const char* text, std::int32_t (&fields)[4]) {
    if (text == nullptr || *text == '\0') return false;
    for (const char* cursor = text;;) {
        const char field = *cursor;
        // The field digit is followed by two characters (": ") that are not looked at, but never
        // read past the end.
        const char* value = cursor + 1;
        for (int skip = 0; skip < 2 && *value != '\0'; ++skip) ++value;
        switch (field) {
            case '1':
                if (!IsDigit(*value)) return false;
                fields[0] = *value - '0';
                break;
            case '2':
                fields[1] = ReadValue(value);
                if (fields[0] == 2 || fields[0] == 3) return true;
                break;
            case '3':
                fields[2] = ReadValue(value);
                if (fields[0] == 1) return true;
                break;
            case '4':
                fields[3] = ReadValue(value);
                return true;
            default:
                return false;
        }
        cursor = NextField(value);
        if (*cursor == '\0') return true;
        ++cursor;
        if (*cursor == '\0') return true;
    }
}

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

int WindowsInstallerMessages::Deliver(std::uint32_t messageType, const char* message) {
    switch (messageType & 0xFF000000u) {
        case INSTALLMESSAGE_PROGRESS:
            return FollowProgress(message) ? IDOK : IDCANCEL;
        case INSTALLMESSAGE_INFO:
            TakeInformation(message != nullptr ? message : "");
            return IDOK;
        case INSTALLMESSAGE_WARNING:
            m_observer.Warning(message != nullptr ? message : "");
            return IDOK;
        default:
            return IDOK;
    }
}

// By the type in field 1; a text that is not progress, or a type the bar does not follow, still
// gets the observer's answer.
bool WindowsInstallerMessages::FollowProgress(const char* text) {
    if (!ParseProgressFields(text, m_fields)) return m_observer.KeepGoing();
    switch (m_fields[0]) {
        case 0:  // reset: a new phase of fields[1] ticks, backwards when fields[2] is not 0
            return m_observer.PhaseBegins(m_fields[1], m_fields[2] != 0, m_fields[3] == 1);
        case 1:  // action information: the step of each action message, when fields[2] uses it
            return m_fields[2] != 0 ? m_observer.ActionStep(m_fields[1]) : m_observer.KeepGoing();
        case 2:  // progress report
            return m_observer.Advanced(m_fields[1]);
        default:
            return m_observer.KeepGoing();
    }
}

void WindowsInstallerMessages::TakeInformation(const std::string& text) {
    if (const auto ended = ReadEndedProgram(text)) m_observer.ProgramEnded(*ended);
    if (auto folder = ValueAfterMarker(text, "SOURCELIST = ")) m_product.folder = std::move(folder);
    if (auto overwrite = ValueAfterMarker(text, "KxInstallOverwrite = "))
        m_product.overwrite = std::move(overwrite);
    if (auto code = ReportedProperty(text, "ProductCode")) m_product.productCode = std::move(*code);
    if (auto code = ReportedProperty(text, "UpgradeCode")) m_product.upgradeCode = std::move(*code);
    if (auto name = ReportedProperty(text, "ProductName")) m_product.name = std::move(*name);
    if (auto version = ReportedProperty(text, "ProductVersion"))
        m_product.version = std::move(*version);
}

}  // namespace platform
