/*
 * Converts names between UTF-8 and the UTF-16 of wide Windows calls, each by first asking for the
 * length, then converting into a buffer of exactly that size.
 */
#include "platform/windows/wide_path.h"

#include <windows.h>

#include <climits>

namespace platform {

std::optional<std::wstring> WidePath(std::string_view text) {
    if (text.empty()) return std::wstring();
    // The conversion calls count in int, so longer text cannot be passed.
    if (text.size() > INT_MAX) return std::nullopt;
    const int bytes = static_cast<int>(text.size());
    const int length =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), bytes, nullptr, 0);
    // MB_ERR_INVALID_CHARS makes invalid UTF-8 fail here instead of gaining replacement
    // characters.
    if (length <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), bytes, wide.data(), length);
    return wide;
}

std::string Utf8Path(std::wstring_view path) {
    // Empty, overlong or unconvertible input all give an empty string.
    if (path.empty() || path.size() > INT_MAX) return {};
    const int units = static_cast<int>(path.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, path.data(), units, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path.data(), units, text.data(), length, nullptr, nullptr);
    return text;
}

}  // namespace platform
