/*
 * Chooses how many seconds a transfer may receive nothing: a value from setup.conf first, else a
 * default that depends on attendance.
 */
#include "engine/stall_limit.h"

#include <string>

namespace engine {

long StallLimitSeconds(Attendance attendance,
                       const std::optional<platform::SetupConfiguration>& settings) {
    // A configured value wins over attendance: Unattended with 60 configured gives 60, and without
    // one it gives 300.
    if (settings && settings->transferStallSeconds)
        return static_cast<long>(*settings->transferStallSeconds);
    return attendance == Attendance::Unattended ? kUnattendedStallSeconds : 0;
}

long MachineStallLimitSeconds(Attendance attendance, const platform::MachinePaths& paths) {
    // The reader's error text is discarded; only whether settings came back matters here.
    std::string ignored;
    return StallLimitSeconds(attendance,
                             platform::ReadSetupConfiguration(paths.ConfigurationFile(), ignored));
}

}  // namespace engine
