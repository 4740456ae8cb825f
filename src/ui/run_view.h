#pragma once

#include <memory>

#include "platform/message_target.h"

namespace ui {

// What shows a run outside the wizard, message by message: text for people, or JSON lines for
// programs. Threads: only the thread that drains the page's queue.
class RunView {
public:
    virtual ~RunView() = default;
    virtual void Show(const platform::PageMessage& message) = 0;
    // Brings what changes with time (a progress line) up to date; called between messages.
    virtual void Redraw() = 0;
};

// The view of a run on fd, which it does not own: JSON lines for programs, or text for people.
// Either leaves out the wizard's hint to click its Finish button.
std::unique_ptr<RunView> MakeRunView(bool json, int fd);

}  // namespace ui
