#pragma once

#include <cstddef>
#include <optional>

namespace ui {

// Whether fd shows on a screen where a line can be redrawn in place with the control sequences the
// terminal renderer writes (carriage return, erase to the end of the line, hyperlinks). On the
// Windows console this turns their processing on; a console that cannot take them, a file, a pipe
// or a device is no such screen.
// Threads: the renderer's; fd stays its owner's.
bool IsRedrawableScreen(int fd);

// How many columns the screen fd shows on has; nothing when the system does not say.
std::optional<std::size_t> ScreenColumns(int fd);

}  // namespace ui
