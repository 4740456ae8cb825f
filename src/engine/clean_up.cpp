/*
 * Ends a SetupEngine run: CleanUp zeroes the transfer progress, removes the work folder, gives a
 * host its finish hint and posts WM_SETUP_FINISHED last, returning Ok whatever the removal came
 * to.
 */
#include <boost/filesystem/operations.hpp>

#include "engine/page_messages.h"
#include "engine/setup_engine.h"
#include "engine/step_result.h"
#include "logging/global_logger.h"

std::int32_t SetupEngine::CleanUp() {
    SETUP_LOG(file_only) << "Clean up ...";
    TransferProgress(this, 0, 0, 0, 0);
    RemoveWorkFolder();
    if (m_kind == InstallerKind::Host) {
        SETUP_LOG(window_only) << kFinishButtonHint;
    }
    // Posted last, so the page learns the run is over only after every line above.
    PostValues(*m_page, WM_SETUP_FINISHED, 0, 0);
    return step_result::Ok;
}

void SetupEngine::RemoveWorkFolder() const {
    // An empty path means there is no work folder to remove.
    if (m_workFolder.empty()) return;
    boost::system::error_code error;
    // The error_code overload reports failure in error rather than throwing, so clean-up always
    // reaches its end.
    boost::filesystem::remove_all(m_workFolder, error);
    // What cannot be removed stays behind; the administrator learns where from the log file.
    if (error) {
        SETUP_LOG(file_only) << "Could not remove temporary folder " << m_workFolder << ": "
                             << error.message();
    }
}
