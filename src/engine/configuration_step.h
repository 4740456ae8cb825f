#pragma once

#include "engine/run_context.h"
#include "engine/step_code.h"

namespace engine {

// Asks the portal for the configuration the setup file name points to; the run's side is the
// name's from here on.
StepCode ConfigurationStep(RunContext& run);

}  // namespace engine
