#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "portal/side.h"

namespace engine {

// What a run came to. The engine keeps it; front-ends read it once WM_SETUP_FINISHED has arrived
// and print it for automation, so the names below are stable and only ever added to.

// The step that ended a run.
enum class RunStep {
    None,  // no step failed
    Initialize,
    GetConfiguration,
    DownloadPackage,
    DownloadTransform,
    Install,
    UpdateConfiguration,
    FinishSetup,
};

// Where a step's code comes from: the same number means different things in each.
enum class CodeSource {
    None,              // the run succeeded
    Engine,            // step_result
    Portal,            // Configurator's own codes (PortalFailed, ...)
    PortalRefusal,     // the portal's "error_code"
    Transfer,          // the transfer library's result code
    PackageInstaller,  // the package installer's codes (1602, 1603, ...)
    RunningGuest,      // a running guest kept the earlier guest in place
    Integration,       // writing the profile files
    Process,           // starting the host program
};

// An installed product that a run would take away, or replace in place, before it installs.
struct EarlierProduct {
    std::string productCode;
    std::string productName;
    std::string productVersion;
    std::string folder;
};

struct RunOutcome {
    bool succeeded = false;
    // The user's cancel stopped the run; a cancel that came after the last step changes nothing.
    bool cancelled = false;
    RunStep step = RunStep::None;
    CodeSource source = CodeSource::None;
    std::int32_t code = 0;  // the step's result, the number the log writes
    portal::Side side = portal::Side::Other;
    std::string installFolder;  // where the product went; empty until the installation succeeded
    // What the installer reported of the package; empty before the installation step.
    std::string productCode;
    std::string productName;
    std::string productVersion;
    // A plan's finding once it succeeded: what a run would remove first. Empty for a run.
    std::vector<EarlierProduct> removes;
};

// Lower-case names for machine-readable output: "initialize", "get_configuration", ...
const char* StepName(RunStep step);
const char* SourceName(CodeSource source);

}  // namespace engine
