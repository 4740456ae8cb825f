/*
 * Reads the flags of the process's window station; true only when the station is found, readable
 * and marked WSF_VISIBLE.
 */
#include "ui/windows_wizard/interactive_desktop.h"

#include <windows.h>

namespace ui {

bool InteractiveDesktop() {
    USEROBJECTFLAGS flags{};
    const HWINSTA station = GetProcessWindowStation();
    return station != nullptr &&
           GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) &&
           (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace ui
