#include <optional>
#include <ostream>

#include <gtest/gtest.h>

#include "packages/package_properties.h"

namespace {

using platform::PropertyMap;

struct LineCase {
    const char* name;
    const char* line;
    std::vector<std::string> transforms;
    PropertyMap properties;
};

// Names the case in test listings, which would otherwise show its bytes.
void PrintTo(const LineCase& value, std::ostream* out) {
    *out << value.name;
}

class PackageCommandLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(PackageCommandLine, ReadsTransformsAndProperties) {
    const std::optional<platform::CommandLine> parsed = platform::ParseCommandLine(GetParam().line);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->transforms, GetParam().transforms);
    EXPECT_EQ(parsed->properties, GetParam().properties);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, PackageCommandLine,
    ::testing::Values(LineCase{"Empty", "", {}, {}},
                      LineCase{"TheSetupsOwn",
                               "transforms=\"/tmp/0123-4567-89ab-cdef/mst\" KX_LAUNCH_QUARN=0",
                               {"/tmp/0123-4567-89ab-cdef/mst"},
                               {{"KX_LAUNCH_QUARN", "0"}}},
                      LineCase{"SeveralTransforms",
                               "TRANSFORMS=\"/tmp/with space/a.xfm;/tmp/b.xfm\"",
                               {"/tmp/with space/a.xfm", "/tmp/b.xfm"},
                               {}},
                      LineCase{"Spacing",
                               "  A=1\tB=\"two words\"  C= ",
                               {},
                               {{"A", "1"}, {"B", "two words"}, {"C", ""}}},
                      LineCase{"DoubledQuotes",
                               "QUOTE=\"say \"\"hi\"\"\" EMPTY=\"\"",
                               {},
                               {{"QUOTE", "say \"hi\""}, {"EMPTY", ""}}},
                      LineCase{"QuotedStretch",
                               "PATH=/opt/\"quarn host\"/bin",
                               {},
                               {{"PATH", "/opt/quarn host/bin"}}},
                      LineCase{"LaterWins", "A=1 A=2", {}, {{"A", "2"}}},
                      LineCase{"EqualsInValue", "EQ=a=b", {}, {{"EQ", "a=b"}}}),
    [](const auto& test) { return test.param.name; });

TEST(PackageCommandLineRefusal, RefusesWhatItCannotRead) {
    for (const char* line :
         {"NAME", "NAME=\"open", "=value", "1ST=x", "A B=c", "transforms=\"/x"}) {
        EXPECT_EQ(platform::ParseCommandLine(line), std::nullopt) << line;
    }
}

struct ExpansionCase {
    const char* name;
    PropertyMap raw;
    const char* property;
    std::string expanded;
};

// Names the case in test listings, which would otherwise show its bytes.
void PrintTo(const ExpansionCase& value, std::ostream* out) {
    *out << value.name;
}

class PackageExpansion : public ::testing::TestWithParam<ExpansionCase> {};

TEST_P(PackageExpansion, ReplacesReferences) {
    EXPECT_EQ(platform::ExpandProperties(GetParam().raw).at(GetParam().property),
              GetParam().expanded);
}

INSTANTIATE_TEST_SUITE_P(
    Values, PackageExpansion,
    ::testing::Values(
        ExpansionCase{"Plain", {{"A", "/opt/quarn"}}, "A", "/opt/quarn"},
        ExpansionCase{"Reference", {{"A", "/opt"}, {"B", "[A]/x"}}, "B", "/opt/x"},
        ExpansionCase{"Nested", {{"A", "[B]"}, {"B", "[C]!"}, {"C", "c"}}, "A", "c!"},
        ExpansionCase{"Unknown", {{"A", "<[NOBODY]>"}}, "A", "<>"},
        ExpansionCase{"NotAName", {{"A", "[1] [a b] [] [ [x"}}, "A", "[1] [a b] [] [ [x"},
        ExpansionCase{"Cycle", {{"A", "x[B]"}, {"B", "y[A]"}}, "A", "xyxyxyxyxyxyxyxyx"},
        ExpansionCase{"SelfReference", {{"A", "[A]"}}, "A", ""},
        ExpansionCase{"CaseMatters", {{"a", "low"}, {"A", "[a][A_]"}}, "A", "low"}),
    [](const auto& test) { return test.param.name; });

// A package cannot make expansion run away, in length or in work.
TEST(PackageExpansionLimits, StopsGrowthAndWork) {
    PropertyMap doubling = {{"P0", "xxxxxxxxxxxxxxxx"}};
    for (int i = 1; i <= 14; ++i) {
        const std::string previous = "[P" + std::to_string(i - 1) + "]";
        doubling["P" + std::to_string(i)] = previous + previous;
    }
    EXPECT_EQ(platform::ExpandProperties(doubling).at("P14"),
              std::string(platform::kMaxExpandedLength, 'x'));

    // Eight references a level, sixteen levels deep, and nothing at the bottom.
    PropertyMap empties = {{"E0", ""}};
    for (int i = 1; i <= 16; ++i) {
        const std::string previous = "[E" + std::to_string(i - 1) + "]";
        empties["E" + std::to_string(i)] = previous + previous + previous + previous + previous +
                                           previous + previous + previous + "!";
    }
    EXPECT_LE(platform::ExpandProperties(empties).at("E16").size(), platform::kMaxExpandedLength);
}

TEST(PackageGuid, AcceptsOnlyTheBracedForm) {
    EXPECT_TRUE(platform::IsGuid("{6F1C2E4A-1B7D-4C2A-9E51-0A3B5C7D9E11}"));
    EXPECT_TRUE(platform::IsGuid("{6f1c2e4a-1b7d-4c2a-9e51-0a3b5c7d9e11}"));
    for (const char* bad :
         {"6F1C2E4A-1B7D-4C2A-9E51-0A3B5C7D9E11", "{6F1C2E4A-1B7D-4C2A-9E51-0A3B5C7D9E1G}",
          "{6F1C2E4A1B7D-4C2A-9E51-0A3B5C7D9E11-}", "{../../../etc/passwd-0A3B5C7D9E11}", ""}) {
        EXPECT_FALSE(platform::IsGuid(bad)) << bad;
    }
}

}  // namespace
