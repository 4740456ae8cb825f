#include "ui/json_line.h"

#include "ui/terminal_text.h"

namespace ui {

void WriteJsonLine(int fd, const nlohmann::ordered_json& object) {
    WriteAll(fd, object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

}  // namespace ui
