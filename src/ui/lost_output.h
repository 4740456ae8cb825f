#pragma once

namespace ui {

// An output that has gone (a pipe into a program that ended) must not end the process half-way
// through an installation or a removal: the writes fail instead. Blocks SIGPIPE for the calling
// thread alone; call it once the background task runs, so that no program the task starts inherits
// the blocked signal.
void SurviveLostOutput();

}  // namespace ui
