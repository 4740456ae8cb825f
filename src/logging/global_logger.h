#pragma once

#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_logger.hpp>

#include "logging/report_level.h"

namespace logging {

// The process-wide logger. Its attribute set never changes after creation and the level of a record
// travels with the calling thread, so both threads log through it without a lock of its own.
boost::log::sources::severity_logger<report_level>& global_logger();

}  // namespace logging

// One statement, one record: SETUP_LOG(logging::file_only) << "Result: " << code;
// The text is built only when a sink accepts the level.
#define SETUP_LOG(level) BOOST_LOG_SEV(::logging::global_logger(), (level))
