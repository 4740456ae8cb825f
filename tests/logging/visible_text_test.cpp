/*
 * Checks that VisibleText turns control characters and bytes that are not valid UTF-8 into
 * printable escapes, that IsUtf8 agrees with each row on validity, and that VisibleLines does the
 * same but leaves line feeds in place. Each row gives an input, its expected escaped form and
 * whether the input is valid UTF-8. The test also feeds the escaped form back in to show that
 * escaping it again changes nothing.
 */
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "logging/visible_text.h"

using namespace logging;

namespace {

struct VisibleCase {
    const char* name;
    std::string text;
    std::string shown;
    // Whether IsUtf8 accepts text; rows with false still expect a shown form, with each stray byte
    // written as \x and two hex digits.
    bool utf8;

    // Lets gtest print a failing row by its name instead of its bytes.
    friend std::ostream& operator<<(std::ostream& out, const VisibleCase& row) {
        return out << row.name;
    }
};

class Visible : public ::testing::TestWithParam<VisibleCase> {};

TEST_P(Visible, ShowsEveryControlAndStrayByteAsAnEscape) {
    EXPECT_EQ(VisibleText(GetParam().text), GetParam().shown);
    // Escaping must not depend on validity: invalid input still gets its full shown form.
    EXPECT_EQ(IsUtf8(GetParam().text), GetParam().utf8);
    // What it shows holds nothing to escape any more.
    EXPECT_EQ(VisibleText(GetParam().shown), GetParam().shown);
}

// Literals are split before text that starts with a hex digit, as in "1m" and "31m", because a \x
// escape would otherwise swallow those digits; the last argument names each test after its row, so
// row names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Texts, Visible,
    ::testing::Values(
        VisibleCase{"Plain", "Quarn Host 2.0.0 (x86_64)", "Quarn Host 2.0.0 (x86_64)", true},
        VisibleCase{"OtherLetters",
                    "Gr\xc3\xbc\xc3\x9f Gott \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
                    "Gr\xc3\xbc\xc3\x9f Gott \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", true},
        VisibleCase{"Backslash", "C:\\quarn\\n", "C:\\quarn\\n", true},
        VisibleCase{"LineEnds", "a\nb\r\nc\td", "a\\nb\\r\\nc\\td", true},
        VisibleCase{"C0AndDel", std::string("\x00\x01\x1b[2J\x7f", 7), "\\x00\\x01\\x1b[2J\\x7f",
                    true},
        VisibleCase{"OperatingSystemCommand", "\x1b]8;;https://evil/\x1b\\",
                    "\\x1b]8;;https://evil/\\x1b\\", true},
        VisibleCase{"C1",
                    "\xc2\x80\xc2\x85\xc2\x9b"
                    "1m\xc2\x9f",
                    "\\u0080\\u0085\\u009b1m\\u009f", true},
        VisibleCase{"LatinAfterC1", "\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9", true},
        VisibleCase{"Bidi", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae",
                    "\\u202a\\u202b\\u202c\\u202d\\u202e", true},
        VisibleCase{"Isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9",
                    "\\u2066\\u2067\\u2068\\u2069", true},
        VisibleCase{"Marks", "\xe2\x80\x8e\xe2\x80\x8f\xd8\x9c", "\\u200e\\u200f\\u061c", true},
        VisibleCase{"Separators",
                    "a\xe2\x80\xa8"
                    "b\xe2\x80\xa9",
                    "a\\u2028b\\u2029", true},
        VisibleCase{"StrayBytes", "\xff\xfe\x80", "\\xff\\xfe\\x80", false},
        VisibleCase{"Latin1", "caf\xe9", "caf\\xe9", false},
        VisibleCase{"Truncated", "ab\xe2\x80", "ab\\xe2\\x80", false},
        VisibleCase{"Overlong", "\xc0\xaf\xe0\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf", false},
        VisibleCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", false},
        VisibleCase{"BeyondUnicode", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", false},
        // A sequence cut short takes only its own bytes: the letter after it stays.
        VisibleCase{"CutShortBeforeALetter", "\xe2\x80x", "\\xe2\\x80x", false}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(VisibleLines, KeepsLineFeedsAndEscapesTheRest) {
    // The line feed after the carriage return stays a real line break while the carriage return,
    // tab and escape bytes become escapes.
    EXPECT_EQ(VisibleLines("Failed\x1b[2J\r\n\tnext \xc2\x9b"
                           "31m\n"),
              "Failed\\x1b[2J\\r\n\\tnext \\u009b31m\n");
}

}  // namespace
