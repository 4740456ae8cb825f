#include "install/install_progress.h"

#include "platform/windows_installer_messages.h"

// The fields are read as the Windows Installer writes them; the adapter owns that reading.
bool ParseProgressFields(const char* text, InstallProgressState& state) {
    return platform::ParseProgressFields(text, state.fields);
}
