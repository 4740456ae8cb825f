#pragma once

#include <string_view>

namespace ui {

// Writes question to out and reads one line from in as its answer: "y" or "yes", in any case and
// with blanks around it, is a yes; any other answer, or the end of the input before an answer, a
// no. Nothing after that line is taken from the input.
// Threads: any one thread; in and out stay open and owned by the caller.
bool AskYesOrNo(int in, int out, std::string_view question);

}  // namespace ui
