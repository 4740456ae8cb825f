/*
 * Reads the machine's setup settings and reports the first thing wrong with them.
 * ReadSetupConfiguration takes the file through ReadMachineFile under a size cap, turns a missing
 * file into the defaults, and hands the text to ParseSetupConfiguration. The parser walks the text
 * line by line with LineAt, past an optional byte order mark, blank lines and '#' comments.
 * TakeSetting splits each remaining line at '=', checks that the name is known and not repeated,
 * and lets TakeValue convert the value into the settings. The first problem stops the parse with
 * an error that carries its line number.
 */
#include "platform/setup_configuration.h"

#include <set>

#include "platform/machine_file.h"

namespace platform {
namespace {

// Only spaces and tabs are trimmed, at both ends: " \tA = 1 " becomes "A = 1", and all-blank text
// becomes empty.
std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Case matters: "True", "1" or "yes" are refused rather than read as true.
std::optional<bool> Boolean(const std::string& value) {
    if (value == "true") return true;
    if (value == "false") return false;
    return std::nullopt;
}

// Plain decimal digits within the bounds: no sign, no blanks inside, no unit, no leading zero.
std::optional<std::uint32_t> Seconds(const std::string& value) {
    // Five digits at most keeps the sum within 32 bits before the bounds are checked, since 99999
    // fits. "90000" is parsed and then refused as above 86400. "007" is refused for its leading
    // zero, and so "0" never passes either.
    if (value.empty() || value.size() > 5 || value.front() == '0') return std::nullopt;
    std::uint32_t seconds = 0;
    for (const char digit : value) {
        if (digit < '0' || digit > '9') return std::nullopt;
        seconds = seconds * 10 + static_cast<std::uint32_t>(digit - '0');
    }
    if (seconds < kMinTransferStallSeconds || seconds > kMaxTransferStallSeconds)
        return std::nullopt;
    return seconds;
}

// Callers pass only a known name, so any name but AllowUnsignedPackages is taken as
// TransferStallSeconds. The result is empty on success, or else the message.
std::string TakeValue(const std::string& name, const std::string& value,
                      SetupConfiguration& settings) {
    if (name == "AllowUnsignedPackages") {
        const std::optional<bool> allowed = Boolean(value);
        if (!allowed) return name + " must be true or false, not \"" + value + "\"";
        settings.allowUnsignedPackages = *allowed;
        return {};
    }
    const std::optional<std::uint32_t> seconds = Seconds(value);
    if (!seconds) {
        return name + " must be a whole number of seconds from " +
               std::to_string(kMinTransferStallSeconds) + " to " +
               std::to_string(kMaxTransferStallSeconds) + ", not \"" + value + "\"";
    }
    // Setting the optional overrides the front-end's default for this machine.
    settings.transferStallSeconds = *seconds;
    return {};
}

// One Name=value line into settings; empty, or what is wrong with it.
std::string TakeSetting(const std::string& line, std::set<std::string>& seen,
                        SetupConfiguration& settings) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) return "\"" + line + "\" is not of the form Name=value";
    const std::string name = Trimmed(line.substr(0, equals));
    const std::string value = Trimmed(line.substr(equals + 1));
    // Names are compared case-sensitively after trimming. An empty value passes this point and is
    // refused by TakeValue.
    if (name != "AllowUnsignedPackages" && name != "TransferStallSeconds")
        return "unknown setting \"" + name + "\"";
    // The name is recorded before its value is checked, so a second line with the same name is
    // refused even if both values are equal.
    if (!seen.insert(name).second) return name + " is set twice";
    return TakeValue(name, value, settings);
}

// The line that begins at start, without its end, which is LF, CR LF or a CR alone (as some
// editors still write them); next is where the line after it begins.
std::string LineAt(const std::string& text, std::size_t start, std::size_t& next) {
    // For "a\r\nb" the end is at 1 and next becomes 3, because the LF belongs to the same line
    // end; for "a\rb" next is 2. A last line without an end gives next = size + 1, which ends the
    // caller's loop.
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    next = end + 1;
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
        ++next;
    return text.substr(start, end - start);
}

}  // namespace

std::optional<SetupConfiguration> ReadSetupConfiguration(const std::string& path,
                                                         std::string& error) {
    std::string text;
    std::string problem;
    switch (ReadMachineFile(path, kMaxSetupConfigurationBytes, text, problem)) {
        case MachineFileRead::Missing:
            // No file is not an error: every setting keeps its default.
            return SetupConfiguration{};
        case MachineFileRead::Unusable:
            error = path + " cannot be read: " + problem;
            return std::nullopt;
        case MachineFileRead::Read:
            break;
    }
    std::optional<SetupConfiguration> settings = ParseSetupConfiguration(text, error);
    if (!settings) error = path + " " + error;
    return settings;
}

std::optional<SetupConfiguration> ParseSetupConfiguration(const std::string& text,
                                                          std::string& error) {
    SetupConfiguration settings;
    std::set<std::string> seen;
    std::size_t number = 0;
    // Editors on other systems begin a UTF-8 file with a byte order mark; it is no part of a name.
    static constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
    // On a text shorter than three bytes the compare just finds the texts unequal, so reading
    // starts at 0.
    const std::size_t first = text.compare(0, 3, kByteOrderMark) == 0 ? 3 : 0;
    // An empty text never enters the loop and yields the defaults.
    for (std::size_t start = first, next = 0; start < text.size(); start = next) {
        const std::string line = LineAt(text, start, next);
        // Every line is counted, blank and comment lines too, starting from 1, so the number
        // matches what an editor shows.
        ++number;
        std::string problem;
        // The NUL test runs on the raw line, before trimming, so a NUL inside a comment is refused
        // as well.
        if (line.find('\0') != std::string::npos) {
            problem = "holds a NUL byte";
        } else if (const std::string content = Trimmed(line);
                   !content.empty() && content.front() != '#') {
            problem = TakeSetting(content, seen, settings);
        }
        // The first problem ends the parse; the settings taken so far are dropped.
        if (!problem.empty()) {
            error = "line " + std::to_string(number) + ": " + problem;
            return std::nullopt;
        }
    }
    return settings;
}

}  // namespace platform
