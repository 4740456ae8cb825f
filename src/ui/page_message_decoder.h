#pragma once

#include "platform/message_target.h"
#include "ui/page_events.h"

namespace ui {

// Makes the one call of events that the message stands for; false, and no call, for a message
// the page protocol does not know.
bool DecodePageMessage(const platform::PageMessage& message, PageEvents& events);

// Whether the message only moves the progress bar, and so tells nothing of how the run went.
bool MovesOnlyTheBar(const platform::PageMessage& message);

// Whether the message is the run's last.
bool EndsTheRun(const platform::PageMessage& message);

}  // namespace ui
