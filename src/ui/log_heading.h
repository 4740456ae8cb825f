#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "portal/side.h"

namespace ui {

// The line a run's log starts with, in the run's own file and in every --log copy, where runs
// follow each other: which utility, what it does ("install", "uninstall", ...), for which side, and
// when it started (UTC), such as
//   QuarnSetup 1.2.3, install, side host, started 2026-12-15T13:40:05Z
// Never more of the file name than its side: a host's holds the configuration code.
std::string LogHeading(
    std::string_view action, portal::Side side,
    std::chrono::system_clock::time_point started = std::chrono::system_clock::now());

}  // namespace ui
