// The time in a run's log heading, which the log copies of many runs are told apart by.

#include <chrono>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "resources/setup_version.h"
#include "ui/log_heading.h"

namespace {

using namespace std::chrono;

struct HeadingCase {
    const char* name;
    system_clock::time_point started;
    std::string utc;

    friend std::ostream& operator<<(std::ostream& out, const HeadingCase& row) {
        return out << row.name;
    }
};

class LogHeadingTime : public ::testing::TestWithParam<HeadingCase> {};

TEST_P(LogHeadingTime, IsTheStartInUtcToTheSecond) {
    EXPECT_EQ(ui::LogHeading("install", portal::Side::Host, GetParam().started),
              "QuarnSetup " + std::string(resources::SetupVersion()) +
                  ", install, side host, started " + GetParam().utc);
}

INSTANTIATE_TEST_SUITE_P(
    Times, LogHeadingTime,
    ::testing::Values(
        HeadingCase{"Epoch", sys_days{1970y / 1 / 1}, "1970-01-01T00:00:00Z"},
        HeadingCase{"Afternoon", sys_days{2026y / 12 / 15} + 13h + 40min + 5s,
                    "2026-12-15T13:40:05Z"},
        // A second not yet complete is not rounded up into the next day.
        HeadingCase{"LastMomentOfALeapDay", sys_days{2024y / 2 / 29} + 23h + 59min + 59s + 999ms,
                    "2024-02-29T23:59:59Z"},
        HeadingCase{"AfterYear2038", sys_days{2040y / 3 / 1} + 1s, "2040-03-01T00:00:01Z"}),
    [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
