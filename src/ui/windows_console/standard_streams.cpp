#include "ui/standard_streams.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace ui {

namespace {

// What the console had before, to be put back: it outlives the setup, and the shell that started
// it goes on with it.
struct ConsoleBefore {
    UINT codePage = 0;  // 0: left as it was
    HANDLE output = nullptr;
    DWORD mode = 0;
    bool modeRead = false;
};

ConsoleBefore g_before;

void KeepConsoleMode(ConsoleBefore& before) {
    before.output = GetStdHandle(STD_OUTPUT_HANDLE);
    before.modeRead = GetConsoleMode(before.output, &before.mode) != 0;
}

// Without a console GetConsoleOutputCP says 0, and there is nothing to change.
void ShowUtf8(ConsoleBefore& before) {
    const UINT codePage = GetConsoleOutputCP();
    if (codePage == 0 || codePage == CP_UTF8) return;
    if (SetConsoleOutputCP(CP_UTF8)) before.codePage = codePage;
}

}  // namespace

// The C library's text mode would write CR LF for every line feed, into files and pipes too.
StandardStreams::StandardStreams() {
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
    KeepConsoleMode(g_before);
    ShowUtf8(g_before);
}

// The renderer may have turned on the console's control sequences; the shell gets its mode back.
StandardStreams::~StandardStreams() {
    if (g_before.modeRead) SetConsoleMode(g_before.output, g_before.mode);
    if (g_before.codePage != 0) SetConsoleOutputCP(g_before.codePage);
    g_before = ConsoleBefore{};
}

}  // namespace ui
