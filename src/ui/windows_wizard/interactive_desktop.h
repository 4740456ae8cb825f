#pragma once

namespace ui {

// Whether windows the setup makes can be seen: its window station is the interactive one. A setup
// started by a service, a remote shell or a scheduled task runs where nobody sees a window, and a
// wizard there would wait for ever.
bool InteractiveDesktop();

}  // namespace ui
