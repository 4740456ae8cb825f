#include "ui/json_line.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "logging/visible_text.h"
#include "ui/terminal_text.h"

namespace ui {

namespace {

using Json = nlohmann::ordered_json;

// The object with every text that is not UTF-8 in its visible form.
Json WithUtf8Texts(const Json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // Only strings are changed; keys are not visited.
        return logging::IsUtf8(text) ? value : Json(logging::VisibleText(text));
    }
    if (!value.is_structured()) return value;
    Json copy = value;
    // Arrays and objects are walked member by member, each member going through the same test.
    for (auto& member : copy) member = WithUtf8Texts(member);
    return copy;
}

std::string UnicodeEscape(char32_t character) {
    char text[8];
    std::snprintf(text, sizeof text, "\\u%04x", static_cast<unsigned>(character));
    return text;
}

// The serialiser escapes C0 controls itself; DEL and the characters that act unseen are escaped
// here. Anything not ASCII stands inside a string in the serialised text, where an escape means
// the same character.
std::string EscapeUnseen(std::string_view serialised) {
    std::string escaped;
    escaped.reserve(serialised.size());
    for (std::size_t at = 0; at < serialised.size();) {
        char32_t character = 0;
        // A length of zero marks a byte that starts no valid sequence; it is copied alone and the
        // walk moves on by one byte.
        const std::size_t length = logging::Utf8SequenceAt(serialised, at, character);
        if (length != 0 && (character == 0x7f || logging::ActsUnseen(character))) {
            escaped += UnicodeEscape(character);
        } else {
            escaped.append(serialised, at, std::max<std::size_t>(length, 1));
        }
        at += std::max<std::size_t>(length, 1);
    }
    return escaped;
}

std::string Base64(std::string_view bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        // The last group may hold one or two bytes; the missing ones are read as zero.
        const std::size_t taken = std::min<std::size_t>(3, bytes.size() - at);
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            group = (group << 8) | (i < taken ? static_cast<unsigned char>(bytes[at + i]) : 0u);
        }
        for (std::size_t i = 0; i < 4; ++i) {
            // A group of taken bytes gives taken + 1 digits, and '=' fills the rest: "ab" gives
            // group 0x616200, the digits Y, W and I, then '=', so "YWI=".
            encoded += i <= taken ? kDigits[(group >> (18 - 6 * i)) & 0x3fu] : '=';
        }
    }
    return encoded;
}

}  // namespace

std::string JsonLine(const Json& object) {
    // An indent of -1 keeps the whole object on one line, and with ensure_ascii false, characters
    // beyond ASCII stay as they are; the replace handler writes U+FFFD for any bytes that are not
    // UTF-8 and were left, such as in keys, instead of throwing.
    return EscapeUnseen(
               WithUtf8Texts(object).dump(-1, ' ', false, Json::error_handler_t::replace)) +
           "\n";
}

void WriteJsonLine(int fd, const Json& object) {
    WriteAll(fd, JsonLine(object));
}

void PutPath(Json& object, const std::string& key, const std::string& path) {
    if (logging::IsUtf8(path)) {
        object[key] = path;
        return;
    }
    object[key] = logging::VisibleText(path);
    // A reader thus gets key for showing and key_base64 for the exact bytes, for example path and
    // path_base64.
    object[key + "_base64"] = Base64(path);
}

}  // namespace ui
