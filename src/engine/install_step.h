#pragma once

#include <memory>
#include <string>

#include "engine/run_context.h"
#include "engine/step_code.h"
#include "platform/package_installer_service.h"

namespace install {
class ProductInstallation;
}  // namespace install

namespace engine {

// Installs the downloaded package with its transform, confirms the folder it went to and records
// the product as the side's.
StepCode InstallStep(RunContext& run);

// The product installation of a run's installation (or plan) step, with nothing of an earlier one's
// report kept in run.
std::shared_ptr<install::ProductInstallation> MakeInstallation(RunContext& run);
// What the run asks the installer for: the downloaded package with the downloaded transform, and
// the product not started once it is in.
platform::InstallRequest InstallRequestOf(const RunContext& run);
// Which layer an installation's code comes from.
CodeSource InstallSource(const install::ProductInstallation& installation);

}  // namespace engine
