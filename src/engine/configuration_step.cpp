/*
 * Fetches the run's configuration from the portal: ConfigurationStep takes the side from the setup
 * file name, builds a Configurator sharing the run's transfer progress, certificates and stall
 * limit, and keeps it in the run. Its StepCode pairs the code ReportOutcome makes of the retrieval
 * with where the result came from.
 */
#include "engine/configuration_step.h"

#include <memory>

#include "engine/transfer_progress.h"
#include "logging/global_logger.h"
#include "portal/configurator.h"

namespace engine {

namespace {

CodeSource ConfigurationSource(portal::Configurator::Source source) {
    switch (source) {
        case portal::Configurator::Source::Transfer:
            return CodeSource::Transfer;
        case portal::Configurator::Source::PortalRefusal:
            return CodeSource::PortalRefusal;
        // Every other source, Portal among them, is reported as the portal's.
        default:
            return CodeSource::Portal;
    }
}

}  // namespace

StepCode ConfigurationStep(RunContext& run) {
    SETUP_LOG(logging::file_and_window) << "Getting configuration...";
    run.side = run.setupFileName.side;
    run.configurator = std::make_shared<portal::Configurator>(
        run.setupFileName, run.transferProgress, run.platform.certificates, run.stallSeconds);
    const std::int32_t code = ReportOutcome(run, run.configurator->RetrieveConfiguration());
    // ResultSource is asked only after RetrieveConfiguration has returned.
    return {code, ConfigurationSource(run.configurator->ResultSource())};
}

}  // namespace engine
