#pragma once

#include <atomic>
#include <cstdint>

#include "install/install_progress.h"
#include "platform/message_target.h"

// The installer's messages, with the run's context (RunContext) as context: moves the progress
// bar, picks the installation folder out of the information lines, and answers IDCANCEL to
// progress once the run is being cancelled. Threads: the engine's task, which runs the installer.
int InstallerUiHandler(void* context, std::uint32_t messageType, const char* message);

// What RemovalUiHandler works with: the page whose bar it moves, the flag that asks for a cancel,
// and what the installer's progress messages of one removal have said so far.
// Threads: made and read on the thread that removes; stop is set from any.
struct RemovalProgress {
    platform::MessageTarget& page;
    const std::atomic<bool>& stop;
    InstallProgressState state{};
};

// The installer's messages of a removal outside a setup run, with a RemovalProgress as context:
// moves the progress bar like InstallerUiHandler, and answers IDCANCEL to progress once stop is
// set, which rolls the removal back. Threads: the thread that runs the removal.
int RemovalUiHandler(void* context, std::uint32_t messageType, const char* message);
