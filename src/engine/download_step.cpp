/*
 * Fetches the package and its transform from the locations the configurator gives, each into the
 * run's work folder under a fixed file name. Both steps share one helper that logs, sets the bar
 * to normal, keeps the downloader in the run and reports its result as a transfer code.
 */
#include "engine/download_step.h"

#include <memory>
#include <string>

#include "engine/page_messages.h"
#include "engine/transfer_progress.h"
#include "install/downloader.h"
#include "logging/global_logger.h"
#include "portal/configurator.h"

namespace engine {

namespace {

StepCode Download(RunContext& run, const std::string& name, const std::string& url) {
    SETUP_LOG(logging::window_only) << "Downloading " << name << " file...";
    SETUP_LOG(logging::file_only) << "Downloading " << name << "...";
    // Whatever the transfer does to the bar, it starts and ends as a normal bar.
    PostValues(*run.page, WM_SETUP_MARQUEE, 0, 0);
    // The downloader stays in run, replacing any earlier one; it writes to the work folder plus
    // name, so ".../msi" and ".../mst" are the files InstallRequestOf later names.
    run.downloader =
        std::make_shared<install::Downloader>(url, run.workFolder + name, run.transferProgress,
                                              run.platform.certificates, run.stallSeconds);
    const std::int32_t result = ReportOutcome(run, run.downloader->Download());
    PostValues(*run.page, WM_SETUP_MARQUEE, 0, 0);
    return {result, CodeSource::Transfer};
}

}  // namespace

StepCode DownloadPackageStep(RunContext& run) {
    return Download(run, "msi", run.configurator->GetMsiLocation());
}

StepCode DownloadTransformStep(RunContext& run) {
    return Download(run, "mst", run.configurator->GetMstLocation());
}

}  // namespace engine
