#pragma once

#include "engine/run_context.h"
#include "engine/step_code.h"

namespace engine {

// Every run's end, whatever came before: removes the run's work folder, gives a host's page its
// closing hint, and posts WM_SETUP_FINISHED as its last act. Never fails.
StepCode CleanUpStep(RunContext& run);

}  // namespace engine
