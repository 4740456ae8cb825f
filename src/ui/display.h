#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace ui {

// How long a display that DISPLAY names on this machine is given to start listening: a server
// started beside the setup (a session coming up, a virtual display a script has just started)
// listens only once it has started, which a busy machine makes slow.
inline constexpr std::chrono::seconds kDisplayStartLimit{10};

// Whether DISPLAY names a display at all; without one, the terminal is no fallback but the
// setup's place.
bool DisplayNamed();

// Why the wizard cannot be shown, empty when it can: the X display that DISPLAY names accepts a
// connection. The wizard shows on X alone (XWayland included): the environment does not choose
// the platform of a root process's Qt, not even through QT_QPA_PLATFORM (system_qt.h). Asked
// before Qt starts, since Qt ends the process when it cannot reach its display, and the terminal
// can then still serve. A display of this machine where nothing listens yet gets up to limit to
// start, and waiting is told once when that wait begins; a server that listens and refuses, or a
// display elsewhere, is judged at once.
std::string DisplayProblem(std::chrono::milliseconds limit = kDisplayStartLimit,
                           const std::function<void()>& waiting = {});

}  // namespace ui
