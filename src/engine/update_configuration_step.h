#pragma once

#include "engine/run_context.h"
#include "engine/step_code.h"

namespace engine {

// Writes the profile files (the portal's address and enrolment key, the profile's identity) into
// the installed product's folder.
StepCode UpdateConfigurationStep(RunContext& run);

}  // namespace engine
