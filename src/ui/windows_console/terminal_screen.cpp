#include "ui/terminal_screen.h"

#include <io.h>
#include <windows.h>

namespace ui {

namespace {

HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

}  // namespace

// Asked of the console itself, not of isatty: the C library counts every character device as a
// terminal, NUL included.
bool IsRedrawableScreen(int fd) {
    const HANDLE output = HandleOf(fd);
    DWORD mode = 0;
    if (!GetConsoleMode(output, &mode)) return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
    // A console older than Windows 10 refuses the mode; it would print the sequences as text.
    return SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// The window's width rather than the buffer's: the line has to fit what shows, and a window is
// never wider than the buffer, at whose end lines wrap.
std::optional<std::size_t> ScreenColumns(int fd) {
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (!GetConsoleScreenBufferInfo(HandleOf(fd), &screen)) return std::nullopt;
    const int columns = screen.srWindow.Right - screen.srWindow.Left + 1;
    if (columns < 0) return std::nullopt;
    return static_cast<std::size_t>(columns);
}

}  // namespace ui
