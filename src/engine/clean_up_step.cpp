/*
 * Closes every engine run: CleanUpStep resets the run's transfer progress, removes its work
 * folder, shows the finish hint only for a host's install, then posts WM_SETUP_FINISHED. It
 * returns an empty StepCode even when the folder stays behind, since that failure is only logged.
 */
#include "engine/clean_up_step.h"

#include <boost/filesystem/operations.hpp>

#include "engine/page_messages.h"
#include "engine/transfer_progress.h"
#include "logging/global_logger.h"

namespace engine {

namespace {

void RemoveWorkFolder(const RunContext& run) {
    // No work folder was set for this run, so nothing is removed.
    if (run.workFolder.empty()) return;
    boost::system::error_code error;
    // Takes the error_code overload, so a failed removal is logged and never thrown.
    boost::filesystem::remove_all(run.workFolder, error);
    // What cannot be removed stays behind; the administrator learns where from the log file.
    if (error) {
        SETUP_LOG(logging::file_only)
            << "Could not remove temporary folder " << run.workFolder << ": " << error.message();
    }
}

}  // namespace

StepCode CleanUpStep(RunContext& run) {
    SETUP_LOG(logging::file_only) << "Clean up ...";
    run.transferProgress.Reset();
    RemoveWorkFolder(run);
    // A guest, or a host's removal run, gets no finish hint.
    if (run.side == portal::Side::Host && run.mode == SetupMode::Install) {
        SETUP_LOG(logging::window_only) << kFinishButtonHint;
    }
    // Last act of the step, after every log line above.
    PostValues(*run.page, WM_SETUP_FINISHED, 0, 0);
    return {};
}

}  // namespace engine
