#pragma once

#include <memory>
#include <string>

#include <boost/log/core/record_view.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>

#include "platform/message_target.h"

namespace logging {

// Backend of the window sink: posts every accepted line to the progress page as WM_SETUP_TEXT.
// Threads: runs on whichever thread logs; its synchronous frontend lets one call in at a time.
class gui_log_sink : public boost::log::sinks::basic_formatted_sink_backend<
                         char, boost::log::sinks::synchronized_feeding> {
public:
    explicit gui_log_sink(std::shared_ptr<platform::MessageTarget> page);

    void consume(const boost::log::record_view& record, const string_type& formatted);

private:
    const std::shared_ptr<platform::MessageTarget> window;
};

}  // namespace logging
