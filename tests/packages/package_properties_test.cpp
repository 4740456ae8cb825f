/*
 * Checks how the package library validates requested property names, expands bracketed property
 * references within its length and work limits, and recognises product codes. The name and
 * expansion checks are table-driven: each row gives an input and the exact result expected.
 */
#include <optional>
#include <ostream>

#include <gtest/gtest.h>

#include "packages/package_properties.h"

namespace {

using packages::PropertyMap;

struct NameCase {
    const char* name;
    // The expected result of IsRequestableName for this name.
    bool requestable;
};

class RequestedName : public ::testing::TestWithParam<NameCase> {};

TEST_P(RequestedName, IsAPropertyNameOtherThanTheTransforms) {
    EXPECT_EQ(packages::IsRequestableName(GetParam().name), GetParam().requestable);
}

// A name starts with a letter or an underscore, and TRANSFORMS is refused only as the whole name,
// in any case: TRANSFORMSX is accepted.
INSTANTIATE_TEST_SUITE_P(
    Names, RequestedName,
    ::testing::Values(NameCase{"KX_LAUNCH_QUARN", true}, NameCase{"_a.b1", true},
                      NameCase{"TRANSFORMSX", true}, NameCase{"", false}, NameCase{"1ST", false},
                      NameCase{"A B", false}, NameCase{"A=B", false},
                      // The name a command line gives the transforms, in any case.
                      NameCase{"TRANSFORMS", false}, NameCase{"transforms", false},
                      NameCase{"Transforms", false}));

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
    // at() throws if expansion drops the property, so a missing key fails the case.
    EXPECT_EQ(packages::ExpandProperties(GetParam().raw).at(GetParam().property),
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
    // Each level doubles the one below, so P14 would hold 16 × 2^14 = 262144 x's. The result is
    // expected to be cut to exactly kMaxExpandedLength.
    PropertyMap doubling = {{"P0", "xxxxxxxxxxxxxxxx"}};
    for (int i = 1; i <= 14; ++i) {
        const std::string previous = "[P" + std::to_string(i - 1) + "]";
        doubling["P" + std::to_string(i)] = previous + previous;
    }
    EXPECT_EQ(packages::ExpandProperties(doubling).at("P14"),
              std::string(packages::kMaxExpandedLength, 'x'));

    // Eight references a level, sixteen levels deep, and nothing at the bottom.
    PropertyMap empties = {{"E0", ""}};
    // Expanded in full, E16 would be (8^16 − 1)/7, about 4×10^13 "!" characters, so only a bounded
    // expansion can finish. The check is just that the length stays within the limit.
    for (int i = 1; i <= 16; ++i) {
        const std::string previous = "[E" + std::to_string(i - 1) + "]";
        empties["E" + std::to_string(i)] = previous + previous + previous + previous + previous +
                                           previous + previous + previous + "!";
    }
    EXPECT_LE(packages::ExpandProperties(empties).at("E16").size(), packages::kMaxExpandedLength);
}

TEST(PackageGuid, AcceptsOnlyTheBracedForm) {
    EXPECT_TRUE(platform::IsGuid("{6F1C2E4A-1B7D-4C2A-9E51-0A3B5C7D9E11}"));
    EXPECT_TRUE(platform::IsGuid("{6f1c2e4a-1b7d-4c2a-9e51-0a3b5c7d9e11}"));
    // Rejected: no braces, a non-hex 'G', a misplaced hyphen, path text shaped like a code, and
    // the empty string.
    for (const char* bad :
         {"6F1C2E4A-1B7D-4C2A-9E51-0A3B5C7D9E11", "{6F1C2E4A-1B7D-4C2A-9E51-0A3B5C7D9E1G}",
          "{6F1C2E4A1B7D-4C2A-9E51-0A3B5C7D9E11-}", "{../../../etc/passwd-0A3B5C7D9E11}", ""}) {
        EXPECT_FALSE(platform::IsGuid(bad)) << bad;
    }
}

}  // namespace
