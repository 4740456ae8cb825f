#include "engine/initialize_step.h"

#include <boost/filesystem/operations.hpp>

#include "logging/global_logger.h"

namespace engine {

namespace fs = boost::filesystem;

namespace {

// Four groups of four random hexadecimal digits: 64 random bits.
const char* const kWorkFolderModel = "%%%%-%%%%-%%%%-%%%%";

std::string WorkFolderPath(const RunContext& run) {
    // Without a usable temporary directory the path stays empty and the folder lands in the
    // current directory.
    boost::system::error_code ignored;
    const fs::path temporary = fs::temp_directory_path(ignored);
    return (temporary / run.platform.kernel->UniquePath(kWorkFolderModel)).string() + "/";
}

// Creates exactly one new folder; a folder of that name that is already there does not count.
bool CreateWorkFolder(const std::string& path) {
    boost::system::error_code error;
    return fs::create_directory(path, error);
}

StepCode Failed(std::int32_t code) {
    return {code, CodeSource::Engine};
}

}  // namespace

StepCode InitializeStep(RunContext& run) {
    SETUP_LOG(logging::file_and_window) << "Initializing...";
    const auto executable = run.platform.kernel->ExecutablePath();
    if (!executable) return Failed(step_result::ExecutablePathTooLong);
    run.setupFileName = portal::SetupFileName::FromPath(*executable);
    run.workFolder = WorkFolderPath(run);
    SETUP_LOG(logging::window_only) << "Creating temporary folder...";
    SETUP_LOG(logging::file_only) << "Creating temporary folder: " << run.workFolder;
    if (!CreateWorkFolder(run.workFolder)) {
        // A folder this run did not create is not the clean-up's to remove.
        run.workFolder.clear();
        SETUP_LOG(logging::file_and_window) << "Failed";
        return Failed(step_result::WorkFolderNotCreated);
    }
    return {};
}

}  // namespace engine
