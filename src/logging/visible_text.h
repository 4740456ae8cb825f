#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace logging {

// Text from outside the setup (records, packages, servers, file names) as a reader may be shown
// it: whatever could act on a terminal, start a line of its own or reorder what follows is written
// as a visible escape instead.
//
//   line feed, carriage return, tab          \n  \r  \t
//   other C0 controls and DEL                \x1b  \x7f
//   C1 controls (U+0080..U+009F)             \u009b
//   bidirectional and line-breaking marks    \u200e \u200f \u061c \u202a..\u202e \u2066..\u2069
//                                            \u2028 \u2029
//   each byte that is not part of UTF-8      \xff
//
// Everything else, other languages' letters included, stays as it is, and so does a backslash:
// the form is for people, who can tell an escape from a name, not for parsing back.
std::string VisibleText(std::string_view text);

// The same with line feeds kept, for text that is made of lines.
std::string VisibleLines(std::string_view text);

// Whether a character shows nothing itself but acts on what a terminal or a text view does next:
// the C1 controls (U+009B is a terminal's CSI), the marks that reverse or isolate the direction of
// what follows, and the separators some views break lines at.
bool ActsUnseen(char32_t character);

// The length of the UTF-8 sequence that starts at text[at], with its code point in character; 0
// when no valid sequence starts there.
std::size_t Utf8SequenceAt(std::string_view text, std::size_t at, char32_t& character);

// Whether text is valid UTF-8: no stray, overlong or surrogate sequence, nothing above U+10FFFF.
bool IsUtf8(std::string_view text);

}  // namespace logging
