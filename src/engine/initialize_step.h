#pragma once

#include "engine/run_context.h"
#include "engine/step_code.h"

namespace engine {

// The run's first step: names the installer after the running executable and creates the run's
// own work folder in the temporary directory, which the clean-up removes.
StepCode InitializeStep(RunContext& run);

}  // namespace engine
