#pragma once

namespace ui {

// Whether the wizard can be shown: the X display that DISPLAY names accepts a connection. The
// wizard shows on X alone (XWayland included): the environment does not choose the platform of a
// root process's Qt, not even through QT_QPA_PLATFORM (system_qt.h). Asked before Qt starts,
// since Qt ends the process when it cannot reach its display, and the terminal can then still
// serve.
bool DisplayAvailable();

}  // namespace ui
