#pragma once

#include "engine/run_context.h"
#include "engine/step_code.h"

// Asks the portal for the configuration the installer name points to; learns the run's side.
StepCode ConfigurationStep(RunContext& run);
