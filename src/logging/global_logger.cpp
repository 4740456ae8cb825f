#include "logging/global_logger.h"

namespace logging {

// The static is built on the first call, and C++ builds it only once even when threads race.
boost::log::sources::severity_logger<report_level>& global_logger() {
    static boost::log::sources::severity_logger<report_level> logger;
    return logger;
}

}  // namespace logging
