#pragma once

namespace ui {

// Whether the wizard can be shown: a Qt platform was chosen explicitly (QT_QPA_PLATFORM), or the
// X display that DISPLAY names accepts a connection. Asked before Qt starts, since Qt ends the
// process when it cannot reach its display, and the terminal can then still serve.
bool DisplayAvailable();

}  // namespace ui
