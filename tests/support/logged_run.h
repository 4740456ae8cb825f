#pragma once

#include <memory>
#include <utility>

#include "engine/run_context.h"
#include "logging/init_logging.h"
#include "platform/message_target.h"
#include "platform/platform.h"

// The context of a run that is never started, for a test that drives a step, a transfer or the
// installer's messages directly; the process's log is set up as an engine sets it up, into the
// current directory.
inline engine::RunContext LoggedRun(std::shared_ptr<platform::MessageTarget> page,
                                    platform::Platform platform) {
    logging::init_logging(page);
    return engine::RunContext(std::move(page), std::move(platform));
}
