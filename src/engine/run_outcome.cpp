/*
 * Maps each run step and each code source to the fixed lower-case string that front-ends print,
 * with "unknown" for any value the switches do not list.
 */
#include "engine/run_outcome.h"

namespace engine {

const char* StepName(RunStep step) {
    switch (step) {
        case RunStep::None:
            return "none";
        case RunStep::Initialize:
            return "initialize";
        case RunStep::GetConfiguration:
            return "get_configuration";
        case RunStep::DownloadPackage:
            return "download_package";
        case RunStep::DownloadTransform:
            return "download_transform";
        case RunStep::Install:
            return "install";
        case RunStep::UpdateConfiguration:
            return "update_configuration";
        case RunStep::FinishSetup:
            return "finish_setup";
    }
    // Reached only for a value that is not a listed enumerator, such as one cast from an integer;
    // with no default case, a compiler can warn when an enumerator is added without a name here.
    return "unknown";
}

const char* SourceName(CodeSource source) {
    switch (source) {
        case CodeSource::None:
            return "none";
        case CodeSource::Engine:
            return "engine";
        case CodeSource::Portal:
            return "portal";
        case CodeSource::PortalRefusal:
            return "portal_refusal";
        case CodeSource::Transfer:
            return "transfer";
        // The printed name is "installer", not a spelling of the enumerator, so readers of the
        // output must match that string.
        case CodeSource::PackageInstaller:
            return "installer";
        case CodeSource::RunningGuest:
            return "running_guest";
        case CodeSource::Integration:
            return "integration";
        case CodeSource::Process:
            return "process";
    }
    // The same fallback as StepName: an unlisted value gives "unknown", never a null pointer.
    return "unknown";
}

}  // namespace engine
