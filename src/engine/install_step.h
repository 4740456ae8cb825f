#pragma once

#include <memory>
#include <string>

#include "engine/run_context.h"
#include "engine/step_code.h"

class Installer;

// Installs the downloaded package with its transform, confirms the folder it went to and records
// the product as the side's.
StepCode InstallStep(RunContext& run);

// The installer of a run's installation (or plan) step, with nothing of an earlier one's report
// kept in run.
std::shared_ptr<Installer> MakeInstaller(RunContext& run);
// The installer's command line for the downloaded transform.
std::string InstallCommandLine(const RunContext& run);
// Which layer an installation's code comes from.
CodeSource InstallSource(const Installer& installer);
