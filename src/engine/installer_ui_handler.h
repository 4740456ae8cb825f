#pragma once

#include <cstdint>

// The installer's messages, with the engine as context: moves the progress bar, picks the
// installation folder out of the information lines, and answers IDCANCEL to progress once the run
// is being cancelled. Threads: the engine's task, which runs the installer.
int InstallerUiHandler(void* context, std::uint32_t messageType, const char* message);
