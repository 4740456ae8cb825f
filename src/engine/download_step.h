#pragma once

#include "engine/run_context.h"
#include "engine/step_code.h"

namespace engine {

// Download the package ("msi") and its transform ("mst") the configuration names into the work
// folder, each under that name.
StepCode DownloadPackageStep(RunContext& run);
StepCode DownloadTransformStep(RunContext& run);

}  // namespace engine
