#pragma once

#include "engine/run_context.h"
#include "engine/step_code.h"

namespace engine {

// A plan's check of the downloaded package. It stands where the installation step stands, and
// fails where it would; it removes nothing, installs nothing and writes no record. What it found
// goes to run.removes.
StepCode PlanStep(RunContext& run);

// The plan's closing lines in the log: what a run would install and remove, or that it would not
// go ahead.
void LogPlan(const RunContext& run, bool succeeded);

}  // namespace engine
