#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/removal_run.h"
#include "engine/run_outcome.h"

namespace ui {

// How a run ended, as every outcome line says first.
struct RunEnd {
    std::string_view action;  // "install", "plan", "uninstall"
    int exitStatus = 0;
    bool succeeded = false;
    bool cancelled = false;
};

// The last line of every run as JSON, for a program to act on: "type", the action, the utility's
// version, how the run ended, then the run's own fields in their order, then log_file. Never a key.
std::string RunOutcomeLine(const RunEnd& end, const nlohmann::ordered_json& fields,
                           const std::string& logFile);
// Writes RunOutcomeLine to fd in one write.
void WriteRunOutcomeLine(int fd, const RunEnd& end, const nlohmann::ordered_json& fields,
                         const std::string& logFile);

// A setup run's own fields: where it ended and what the package said it is, up to install_folder.
nlohmann::ordered_json SetupRunFields(const engine::RunOutcome& outcome);
// A plan's: a setup run's, then what a run would remove first.
nlohmann::ordered_json PlanFields(const engine::RunOutcome& outcome);
// A removal's own field: what it took away.
nlohmann::ordered_json RemovalFields(const engine::RemovalOutcome& outcome);

}  // namespace ui
