#include "engine/update_configuration_step.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "integration/profile_files.h"
#include "logging/global_logger.h"
#include "portal/configurator.h"

namespace engine {

namespace {

// The step's result when a profile file did not reach the disk; the log writes it.
constexpr std::int32_t kProfileNotWritten = -1;

std::int32_t WriteProfileFiles(const RunContext& run) {
    std::int32_t result = 0;
    try {
        const std::string profileId = boost::uuids::to_string(boost::uuids::random_generator()());
        const platform::OwnerOnlyFiles& files = *run.platform.ownerOnlyFiles;
        const bool written =
            integration::WriteOwnerOnlyFile(
                files, integration::JoinInstallPath(run.installFolder, "comprof.xml"),
                integration::ComProfText(run.configurator->GetAddress(),
                                         run.configurator->GetEnrollmentKey(), profileId)) &&
            integration::WriteOwnerOnlyFile(
                files, integration::JoinInstallPath(run.installFolder, "uid.xml"),
                integration::UidText());
        // A profile that did not reach the disk leaves an installed product that cannot reach
        // its portal: that is a failed step, not a quiet success.
        if (!written) result = kProfileNotWritten;
    } catch (const std::exception&) {
        result = kProfileNotWritten;
    }
    SETUP_LOG(logging::file_only) << "Update configuration result: " << result;
    return result;
}

}  // namespace

StepCode UpdateConfigurationStep(RunContext& run) {
    SETUP_LOG(logging::file_and_window) << "Updating configuration...";
    return {ReportOutcome(run, WriteProfileFiles(run)), CodeSource::Integration};
}

}  // namespace engine
