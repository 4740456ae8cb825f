#include "ui/lost_output.h"

namespace ui {

// Nothing to do: Windows has no signal for a write to a pipe whose reader has gone, the write
// just fails.
void SurviveLostOutput() {}

}  // namespace ui
