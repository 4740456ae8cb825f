/*
 * POSIX answers to the screen questions: isatty decides redrawing, and TIOCGWINSZ gives the column
 * count.
 */
#include "ui/terminal_screen.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace ui {

bool IsRedrawableScreen(int fd) {
    return isatty(fd) == 1;
}

std::optional<std::size_t> ScreenColumns(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0) return std::nullopt;
    return size.ws_col;
}

}  // namespace ui
