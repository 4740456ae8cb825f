// JSON lines of text from outside: the line a terminal shows holds nothing it would act on, and a
// program reading it gets the text back, or for a path its exact bytes.

#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ui/json_line.h"

namespace {

using Json = nlohmann::ordered_json;

// Bytes a terminal would act on: C0 controls, DEL, and the UTF-8 of C1 controls, bidirectional
// marks and line separators. A JSON line may hold none of them but its closing line feed.
bool HoldsRawControl(const std::string& line) {
    for (std::size_t at = 0; at + 1 < line.size(); ++at) {
        const auto byte = static_cast<unsigned char>(line[at]);
        if (byte < 0x20 || byte == 0x7f) return true;
        const auto next = static_cast<unsigned char>(line[at + 1]);
        if (byte == 0xc2 && next >= 0x80 && next <= 0x9f) return true;
        if (byte == 0xd8 && next == 0x9c) return true;
        if (byte == 0xe2 && at + 2 < line.size()) {
            const auto last = static_cast<unsigned char>(line[at + 2]);
            if (next == 0x80 && (last == 0x8e || last == 0x8f || (last >= 0xa8 && last <= 0xae)))
                return true;
            if (next == 0x81 && last >= 0xa6 && last <= 0xa9) return true;
        }
    }
    return false;
}

struct TextCase {
    const char* name;
    std::string text;
    std::string read;    // what a JSON reader gets back
    std::string escape;  // how the line writes it, where that matters

    friend std::ostream& operator<<(std::ostream& out, const TextCase& row) {
        return out << row.name;
    }
};

class JsonText : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonText, ReadsBackAsTheTextAndShowsNothingToActOn) {
    const std::string line = ui::JsonLine({{"type", "product"}, {"name", GetParam().text}});

    ASSERT_TRUE(line.ends_with("}\n")) << line;
    EXPECT_FALSE(HoldsRawControl(line)) << line;
    EXPECT_NE(line.find(GetParam().escape), std::string::npos) << line;
    EXPECT_EQ(Json::parse(line).at("name"), GetParam().read) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonText,
    ::testing::Values(
        TextCase{"Plain", "Quarn Host", "Quarn Host", "\"Quarn Host\""},
        TextCase{"OtherLetters", "Gr\xc3\xbc\xc3\x9f \xe6\x97\xa5",
                 "Gr\xc3\xbc\xc3\x9f \xe6\x97\xa5", "Gr\xc3\xbc\xc3\x9f \xe6\x97\xa5"},
        TextCase{"LineFeed", "Quarn Host\n{\"type\":\"status\"}",
                 "Quarn Host\n{\"type\":\"status\"}", "\\n"},
        TextCase{"Escape", "\x1b]0;owned\x07", "\x1b]0;owned\x07", "\\u001b]0;owned\\u0007"},
        TextCase{"Delete", "a\x7f", "a\x7f", "a\\u007f"},
        TextCase{"C1Csi",
                 "\xc2\x9b"
                 "2J",
                 "\xc2\x9b"
                 "2J",
                 "\\u009b2J"},
        TextCase{"NextLine",
                 "a\xc2\x85"
                 "b",
                 "a\xc2\x85"
                 "b",
                 "a\\u0085b"},
        TextCase{"BidiOverride",
                 "exe.\xe2\x80\xae"
                 "txt",
                 "exe.\xe2\x80\xae"
                 "txt",
                 "exe.\\u202etxt"},
        TextCase{"Isolate", "\xe2\x81\xa6x\xe2\x81\xa9", "\xe2\x81\xa6x\xe2\x81\xa9",
                 "\\u2066x\\u2069"},
        TextCase{"Marks", "\xe2\x80\x8f\xd8\x9c\xe2\x80\xa8", "\xe2\x80\x8f\xd8\x9c\xe2\x80\xa8",
                 "\\u200f\\u061c\\u2028"},
        // Not UTF-8: no JSON string can hold it, so it goes as it would be shown.
        TextCase{"NotUtf8", "caf\xe9\x1b", "caf\\xe9\\x1b", "caf\\\\xe9\\\\x1b"}),
    [](const auto& tested) { return std::string(tested.param.name); });

struct PathCase {
    const char* name;
    std::string path;
    Json fields;  // what the object holds for it

    friend std::ostream& operator<<(std::ostream& out, const PathCase& row) {
        return out << row.name;
    }
};

class JsonPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(JsonPath, GivesTheExactBytesBack) {
    Json object{{"type", "outcome"}};
    ui::PutPath(object, "log_file", GetParam().path);

    Json expected{{"type", "outcome"}};
    expected.update(GetParam().fields);
    const std::string line = ui::JsonLine(object);
    EXPECT_EQ(Json::parse(line), expected) << line;
    EXPECT_FALSE(HoldsRawControl(line)) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, JsonPath,
    ::testing::Values(
        PathCase{"Utf8",
                 "/root/Gr\xc3\xbc\xc3\x9f/QuarnSetup.log",
                 {{"log_file", "/root/Gr\xc3\xbc\xc3\x9f/QuarnSetup.log"}}},
        PathCase{"Utf8WithControls",
                 "/tmp/a\nb\x1b/QuarnSetup.log",
                 {{"log_file", "/tmp/a\nb\x1b/QuarnSetup.log"}}},
        PathCase{"NotUtf8",
                 "/tmp/\xff/QuarnSetup.log",
                 {{"log_file", "/tmp/\\xff/QuarnSetup.log"},
                  {"log_file_base64", "L3RtcC//L1F1YXJuU2V0dXAubG9n"}}},
        PathCase{
            "OnePaddingByte", "ab\xff", {{"log_file", "ab\\xff"}, {"log_file_base64", "YWL/"}}},
        PathCase{"Latin1", "caf\xe9", {{"log_file", "caf\\xe9"}, {"log_file_base64", "Y2Fm6Q=="}}},
        PathCase{"OneByte", "\xff", {{"log_file", "\\xff"}, {"log_file_base64", "/w=="}}}),
    [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
