#include <boost/filesystem/operations.hpp>

#include "engine/setup_engine.h"
#include "engine/step_result.h"
#include "logging/global_logger.h"
#include "portal/installer_name.h"

namespace fs = boost::filesystem;

namespace {

// Four groups of four random hexadecimal digits: 64 random bits.
const char* const kWorkFolderModel = "%%%%-%%%%-%%%%-%%%%";

// Creates exactly one new folder; a folder of that name that is already there does not count.
bool CreateWorkFolder(const std::string& path) {
    boost::system::error_code error;
    return fs::create_directory(path, error);
}

}  // namespace

std::int32_t SetupEngine::Initialize() {
    SETUP_LOG(file_and_window) << "Initializing...";
    const auto executable = m_platform.kernel->ExecutablePath();
    if (!executable) return step_result::ExecutablePathTooLong;
    m_installerName = InstallerName::FromPath(*executable).name;
    m_workFolder = WorkFolderPath();
    SETUP_LOG(window_only) << "Creating temporary folder...";
    SETUP_LOG(file_only) << "Creating temporary folder: " << m_workFolder;
    if (!CreateWorkFolder(m_workFolder)) {
        // A folder this run did not create is not the clean-up's to remove.
        m_workFolder.clear();
        SETUP_LOG(file_and_window) << "Failed";
        return step_result::WorkFolderNotCreated;
    }
    return step_result::Ok;
}

std::string SetupEngine::WorkFolderPath() const {
    // Without a usable temporary directory the path stays empty and the folder lands in the
    // current directory.
    boost::system::error_code ignored;
    const fs::path temporary = fs::temp_directory_path(ignored);
    return (temporary / m_platform.kernel->UniquePath(kWorkFolderModel)).string() + "/";
}
