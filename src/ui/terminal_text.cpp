/*
 * Terminal text helpers. WriteAll loops over write until every byte is out, FormatBytes scales a
 * count by 1024 into binary units, HarmlessUrl percent-encodes every byte outside 0x21 to 0x7E,
 * and EndOfRunText builds the closing sentence of a run, pointing at the log file when one is set.
 */
#include "ui/terminal_text.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "logging/init_logging.h"
#include "logging/visible_text.h"

namespace ui {

namespace {

// The most one write is handed: Windows counts a write's bytes in 32 bits, so a longer text would
// lose its high bits there, and a text of exactly 4 GiB would look like an output that is gone.
constexpr std::size_t kLargestWrite = std::size_t{1} << 30;

std::string Hex(unsigned char byte, const char* prefix) {
    char text[8];
    // The prefix plus two uppercase hex digits, so ESC with "%" gives "%1B", well inside the
    // eight-byte buffer.
    std::snprintf(text, sizeof text, "%s%02X", prefix, byte);
    return text;
}

}  // namespace

bool WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const auto chunk = static_cast<unsigned>(std::min(text.size(), kLargestWrite));
        const ssize_t written = write(fd, text.data(), chunk);
        // An interruption before anything was written is retried, not taken for lost output.
        if (written < 0 && errno == EINTR) continue;
        // Zero bytes or any other error means the output is gone.
        if (written <= 0) return false;
        // A short write drops what went out, and the rest goes in the next round.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

std::string FormatBytes(std::uint64_t bytes) {
    static constexpr std::array<const char*, 5> kUnits = {"KiB", "MiB", "GiB", "TiB", "PiB"};
    if (bytes < 1024) return std::to_string(bytes) + " B";
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // 1536 bytes gives 1.5 KiB. The unit stops at PiB, so 2^60 bytes shows as "1024.0 PiB".
    while (value >= 1024.0 && unit + 1 < kUnits.size()) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text;
}

std::string HarmlessUrl(std::string_view url) {
    std::string shown;
    for (const char character : url) {
        const auto byte = static_cast<unsigned char>(character);
        // Space and DEL fall outside the range as well: "a b" becomes "a%20b".
        if (byte > 0x20 && byte < 0x7f) {
            shown += character;
        } else {
            shown += Hex(byte, "%");
        }
    }
    return shown;
}

std::string EndOfRunText(bool succeeded, bool cancelled, std::string_view what) {
    const std::string subject = "The " + std::string(what);
    if (succeeded) return subject + " has finished.\n";
    const std::string end = subject + (cancelled ? " was cancelled." : " did not complete.");
    const std::string log = logging::LogFilePath();
    // With no log file the line ends after the outcome, as in "The removal was cancelled.\n".
    if (log.empty()) return end + "\n";
    return end + " Read " + logging::VisibleText(log) + " for what happened.\n";
}

}  // namespace ui
