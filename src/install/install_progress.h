#pragma once

#include <cstdint>

namespace install {

// Where the installer's progress has brought the bar so far. One per installation step of a run,
// so a removal's phases carry over into the installation that follows, and nothing from an earlier
// run. Threads: touched only by the thread that runs the installer.
struct InstallProgressState {
    std::int32_t total = 0;         // ticks of the current phase
    std::int32_t start = 0;         // where the current phase starts
    std::int32_t position = 0;      // ticks reported in the current phase
    bool forward = true;            // the current phase counts up
    bool scriptInProgress = false;  // the previous phase was the one that runs the script
};

}  // namespace install
