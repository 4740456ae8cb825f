#pragma once

#include <string>

#include "install/side_record.h"
#include "platform/platform.h"

namespace ui {

// What the exit status of --status tells a deployment script.
namespace status_exit {
// The side the setup file name asks for is installed; for a name that asks for no side, a product
// of either side is.
inline constexpr int Installed = 0;
// It is not, or the installer's records cannot be read.
inline constexpr int NotInstalled = 1;
}  // namespace status_exit

// --status: lists the Quarn products the machine's installer has recorded, damaged records too,
// on outputFd: a block of text for each, or with json one JSON object a line ending in a status
// line. The side comes from the setup file name in executablePath's file name. Reads only: takes
// neither the single-instance lock nor the installer's, and needs no root.
int RunStatusCommand(bool json, const std::string& executablePath, int outputFd,
                     const platform::Platform& platform);

// The same over the given records, processes and record of the sides installed.
int RunStatusCommand(bool json, const std::string& executablePath, int outputFd,
                     const platform::ProductListing& records, const platform::Processes& processes,
                     const install::SideRecord& sides);

}  // namespace ui
