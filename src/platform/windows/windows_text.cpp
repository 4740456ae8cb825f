/*
 * Converts between UTF-8 and UTF-16 in two passes: the first call, given no buffer, measures the
 * result, and the second fills a string of exactly that size. A failure of either pass, or a
 * second count that differs from the first, gives nullopt.
 */
#include "platform/windows/windows_text.h"

#include <windows.h>

#include <climits>

namespace platform {

std::optional<std::wstring> WideText(std::string_view utf8) {
    // A zero count from the system means failure, so empty text returns here before the system is
    // asked.
    if (utf8.empty()) return std::wstring();
    // The system takes lengths as int, so longer text is refused rather than cut short.
    if (utf8.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const int length = static_cast<int>(utf8.size());
    const int wide =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
    if (wide <= 0) return std::nullopt;
    std::wstring text(static_cast<std::size_t>(wide), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, text.data(),
                            wide) != wide)
        return std::nullopt;
    return text;
}

std::optional<std::string> NarrowText(std::wstring_view utf16) {
    if (utf16.empty()) return std::string();
    if (utf16.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const int length = static_cast<int>(utf16.size());
    const int narrow = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), length,
                                           nullptr, 0, nullptr, nullptr);
    if (narrow <= 0) return std::nullopt;
    std::string text(static_cast<std::size_t>(narrow), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), length, text.data(),
                            narrow, nullptr, nullptr) != narrow)
        return std::nullopt;
    return text;
}

}  // namespace platform
