#pragma once

#include <cstdint>

// What the installer's progress messages have said so far. One per installation step of a run, so
// a removal's phases carry over into the installation that follows, and nothing from an earlier
// run. Threads: touched only by the thread that runs the installer.
struct InstallProgressState {
    std::int32_t fields[4] = {0, 0, 0, 0};  // the last values of progress fields 1 to 4
    std::int32_t total = 0;                 // ticks of the current phase
    std::int32_t start = 0;                 // where the current phase starts
    std::int32_t position = 0;              // ticks reported in the current phase
    bool forward = true;                    // the current phase counts up
    bool scriptInProgress = false;          // the previous reset announced a script phase
};

// Reads a progress text ("1: 2 2: 100 ...") into state.fields; whether it was taken. Values read
// before a text turns out bad stay stored.
bool ParseProgressFields(const char* text, InstallProgressState& state);
