#pragma once

#include "engine/run_context.h"
#include "engine/step_code.h"

namespace engine {

// The run's last step, by side: a host's program is started; a guest's "qrc://" links are
// registered and the page is given the portal's address.
StepCode FinishStep(RunContext& run);

}  // namespace engine
