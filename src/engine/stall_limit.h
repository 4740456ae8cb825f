#pragma once

#include <cstdint>
#include <optional>

#include "platform/machine_paths.h"
#include "platform/setup_configuration.h"

namespace engine {

// Whether someone follows the run who can cancel it: the wizard's and an asking terminal's user;
// a run started with the licence accepted beforehand has nobody.
enum class Attendance { Watched, Unattended };

// How long a transfer of a run nobody watches may receive nothing, unless setup.conf says.
inline constexpr long kUnattendedStallSeconds = 300;

// The seconds a portal request or download of the run may receive nothing before it fails, 0 for
// no limit: setup.conf's TransferStallSeconds when it sets one, else kUnattendedStallSeconds for a
// run nobody watches and none for one whose user can cancel. settings are nullopt when setup.conf
// cannot be read: the defaults then, as the installation refuses such a file with its own words.
long StallLimitSeconds(Attendance attendance,
                       const std::optional<platform::SetupConfiguration>& settings);

// The same with the machine's setup.conf, found where paths say.
long MachineStallLimitSeconds(Attendance attendance, const platform::MachinePaths& paths);

}  // namespace engine
