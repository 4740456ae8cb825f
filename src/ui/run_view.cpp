#include "ui/run_view.h"

#include "ui/json_lines_view.h"
#include "ui/terminal_renderer.h"

namespace ui {

std::unique_ptr<RunView> MakeRunView(bool json, int fd) {
    if (json) return std::make_unique<JsonLinesView>(fd);
    return std::make_unique<TerminalRenderer>(fd);
}

}  // namespace ui
