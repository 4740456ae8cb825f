#include "engine/configuration_step.h"

#include <memory>

#include "engine/transfer_progress.h"
#include "logging/global_logger.h"
#include "portal/configurator.h"

namespace {

CodeSource ConfigurationSource(Configurator::Source source) {
    switch (source) {
        case Configurator::Source::Transfer:
            return CodeSource::Transfer;
        case Configurator::Source::PortalRefusal:
            return CodeSource::PortalRefusal;
        default:
            return CodeSource::Portal;
    }
}

}  // namespace

StepCode ConfigurationStep(RunContext& run) {
    SETUP_LOG(file_and_window) << "Getting configuration...";
    run.side = run.setupFileName.side;
    run.configurator = std::make_shared<Configurator>(run.setupFileName, run.transferProgress,
                                                      run.platform.certificates, run.stallSeconds);
    const std::int32_t code = ReportOutcome(run, run.configurator->RetrieveConfiguration());
    return {code, ConfigurationSource(run.configurator->ResultSource())};
}
