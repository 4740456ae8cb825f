#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "engine/setup_engine.h"
#include "integration/profile_files.h"
#include "logging/global_logger.h"
#include "portal/configurator.h"

namespace {

// The step's result when a profile file did not reach the disk; the log writes it.
constexpr std::int32_t kProfileNotWritten = -1;

}  // namespace

std::int32_t SetupEngine::UpdateConfiguration() {
    SETUP_LOG(file_and_window) << "Updating configuration...";
    return ReportOutcome(WriteProfileFiles());
}

std::int32_t SetupEngine::WriteProfileFiles() {
    std::int32_t result = 0;
    try {
        const std::string profileId = boost::uuids::to_string(boost::uuids::random_generator()());
        const bool written =
            WriteOwnerOnlyFile(JoinInstallPath(m_installFolder, "comprof.xml"),
                               ComProfText(m_configurator->GetAddress(),
                                           m_configurator->GetEnrollmentKey(), profileId)) &&
            WriteOwnerOnlyFile(JoinInstallPath(m_installFolder, "uid.xml"), UidText());
        // A profile that did not reach the disk leaves an installed product that cannot reach
        // its portal: that is a failed step, not a quiet success.
        if (!written) result = kProfileNotWritten;
    } catch (const std::exception&) {
        result = kProfileNotWritten;
    }
    SETUP_LOG(file_only) << "Update configuration result: " << result;
    return result;
}
