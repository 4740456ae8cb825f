#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/run_outcome.h"

namespace ui {

// The fields every run's JSON outcome line shares, in their order, up to install_folder: action
// ("install", "plan"), the utility's version, how the run ended and what the package said it is.
// The caller adds what is its own, then log_file. Never a key.
nlohmann::ordered_json RunOutcomeLine(std::string_view action, const RunOutcome& outcome,
                                      int exitStatus);

}  // namespace ui
