#include "ui/log_heading.h"

#include <ctime>

#include "engine/run_outcome.h"
#include "resources/setup_version.h"

namespace ui {

namespace {

std::string Utc(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

}  // namespace

std::string LogHeading(std::string_view action, portal::Side side,
                       std::chrono::system_clock::time_point started) {
    return "QuarnSetup " + std::string(resources::SetupVersion()) + ", " + std::string(action) +
           ", side " + portal::SideName(side) + ", started " + Utc(started);
}

}  // namespace ui
