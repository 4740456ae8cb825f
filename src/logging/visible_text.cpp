#include "logging/visible_text.h"

#include <cstdio>

namespace logging {

namespace {

enum class LineFeeds { Escaped, Kept };

struct Lead {
    std::size_t length;  // of the whole sequence; 0 for a byte no sequence starts with
    char32_t lowest;     // the lowest code point a sequence of that length may carry
    char32_t bits;       // the code point's bits in the lead byte
};

// Continuation bytes 0x80..0xbf get length 0. So do 0xc0 and 0xc1, whose two-byte forms can only
// carry points below 0x80, and 0xf5 and above, whose points would pass U+10FFFF.
Lead LeadOf(unsigned char byte) {
    if (byte < 0x80) return {1, 0, byte};
    if (byte >= 0xc2 && byte <= 0xdf) return {2, 0x80, byte & 0x1fu};
    if (byte >= 0xe0 && byte <= 0xef) return {3, 0x800, byte & 0x0fu};
    if (byte >= 0xf0 && byte <= 0xf4) return {4, 0x10000, byte & 0x07u};
    return {0, 0, 0};
}

}  // namespace

std::size_t Utf8SequenceAt(std::string_view text, std::size_t at, char32_t& point) {
    const Lead lead = LeadOf(static_cast<unsigned char>(text[at]));
    // Expects at < text.size(). A sequence cut off by the end fails here: \xe2\x82 as the last two
    // bytes gives 0.
    if (lead.length == 0 || text.size() - at < lead.length) return 0;
    point = lead.bits;
    for (std::size_t i = 1; i < lead.length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xc0u) != 0x80u) return 0;
        point = (point << 6) | (next & 0x3fu);
    }
    const bool surrogate = point >= 0xd800 && point <= 0xdfff;
    // Overlong and surrogate forms decode but are refused: \xe0\x80\x80 gives 0, below 0x800, and
    // \xed\xa0\x80 gives 0xd800.
    return point < lead.lowest || point > 0x10ffff || surrogate ? 0 : lead.length;
}

bool ActsUnseen(char32_t point) {
    return (point >= 0x80 && point <= 0x9f) || point == 0x061c || point == 0x200e ||
           point == 0x200f || (point >= 0x2028 && point <= 0x202e) ||
           (point >= 0x2066 && point <= 0x2069);
}

namespace {

std::string Hex(const char* prefix, unsigned value, int digits) {
    char text[12];
    // digits is a minimum width, so 0x1b prints as \x1b, and 0x10ffff takes six digits, which
    // still fits the buffer.
    std::snprintf(text, sizeof text, "%s%0*x", prefix, digits, value);
    return text;
}

void AppendAscii(char character, LineFeeds lineFeeds, std::string& shown) {
    const auto byte = static_cast<unsigned char>(character);
    if (character == '\n') {
        shown += lineFeeds == LineFeeds::Kept ? "\n" : "\\n";
    } else if (character == '\r') {
        shown += "\\r";
    } else if (character == '\t') {
        shown += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
        shown += Hex("\\x", byte, 2);
    } else {
        shown += character;
    }
}

std::string Visible(std::string_view text, LineFeeds lineFeeds) {
    std::string shown;
    shown.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        char32_t point = 0;
        const std::size_t length = Utf8SequenceAt(text, at, point);
        if (length == 0) {
            // Only this one byte is consumed, so the bytes after it are looked at anew: \xe2
            // followed by ( shows as \xe2 and then (.
            shown += Hex("\\x", static_cast<unsigned char>(text[at]), 2);
            ++at;
            continue;
        }
        // A one-byte sequence is always below 0x80. C1 controls arrive as two-byte sequences and
        // are caught by ActsUnseen below.
        if (length == 1) {
            AppendAscii(text[at], lineFeeds, shown);
        } else if (ActsUnseen(point)) {
            shown += Hex("\\u", point, 4);
        } else {
            shown.append(text, at, length);
        }
        at += length;
    }
    return shown;
}

}  // namespace

std::string VisibleText(std::string_view text) {
    return Visible(text, LineFeeds::Escaped);
}

std::string VisibleLines(std::string_view text) {
    return Visible(text, LineFeeds::Kept);
}

bool IsUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        char32_t point = 0;
        const std::size_t length = Utf8SequenceAt(text, at, point);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

}  // namespace logging
