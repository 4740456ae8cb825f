#pragma once

namespace ui {

// Writes the licence agreement to out and asks whether it is accepted, reading one line from in:
// "y" or "yes", in any case and with blanks around it, accepts; any other answer, or the end of the
// input before an answer, declines.
// Threads: any one thread; in and out stay open and owned by the caller.
bool AskToAcceptLicense(int in, int out);

}  // namespace ui
