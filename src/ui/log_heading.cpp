#include "ui/log_heading.h"

#include <cstdio>

#include "resources/setup_version.h"

namespace ui {

namespace {

// By the calendar of the standard library, which every platform has alike (the C library's
// reentrant forms differ between them).
std::string Utc(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto day = floor<days>(when);
    const year_month_day date(day);
    const hh_mm_ss time(floor<seconds>(when - day));
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

}  // namespace

std::string LogHeading(std::string_view action, portal::Side side,
                       std::chrono::system_clock::time_point started) {
    return "QuarnSetup " + std::string(resources::SetupVersion()) + ", " + std::string(action) +
           ", side " + portal::SideName(side) + ", started " + Utc(started);
}

}  // namespace ui
