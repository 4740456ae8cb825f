/*
 * Builds the context that one run's steps share, and writes the "OK" or "Failed" line that closes
 * each step.
 */
#include "engine/run_context.h"

#include <utility>

#include "engine/step_result.h"
#include "logging/global_logger.h"

namespace engine {

RunContext::RunContext(std::shared_ptr<platform::MessageTarget> runPage,
                       platform::Platform runPlatform, Attendance runAttendance, SetupMode runMode)
    : page(std::move(runPage)),
      platform(std::move(runPlatform)),
      attendance(runAttendance),
      mode(runMode) {}

std::int32_t ReportOutcome(const RunContext& run, std::int32_t result) {
    // Once stop is set, no outcome line is written, but result still passes on to the caller
    // unchanged.
    if (run.stop.load()) return result;
    SETUP_LOG(logging::file_and_window) << (result == step_result::Ok ? "OK" : "Failed");
    return result;
}

}  // namespace engine
