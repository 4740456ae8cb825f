#include "logging/gui_log_sink.h"

#include "engine/page_messages.h"

namespace logging {

gui_log_sink::gui_log_sink(std::shared_ptr<platform::MessageTarget> page)
    : window(std::move(page)) {}

void gui_log_sink::consume(const boost::log::record_view&, const string_type& formatted) {
    // The frontend reuses its formatting buffer after this call, so the line is copied. A line the
    // page can no longer take is dropped with its message.
    engine::PostText(*window, engine::WM_SETUP_TEXT, formatted + "\n");
}

}  // namespace logging
