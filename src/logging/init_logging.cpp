#include "logging/init_logging.h"

#include <boost/log/core/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/make_shared.hpp>

#include "logging/crlf_file_stream.h"
#include "logging/gui_log_sink.h"
#include "logging/report_level.h"

namespace {

namespace expr = boost::log::expressions;
namespace sinks = boost::log::sinks;

const auto severity = expr::attr<report_level>("Severity");
// Both outputs carry the statement's text alone: no time, level or thread.
const auto message_only = expr::stream << expr::smessage;

boost::shared_ptr<sinks::sink> MakeWindowSink(std::shared_ptr<platform::MessageTarget> window) {
    auto sink = boost::make_shared<sinks::synchronous_sink<gui_log_sink>>(
        boost::make_shared<gui_log_sink>(std::move(window)));
    sink->set_formatter(message_only);
    sink->set_filter(severity >= file_and_window);
    return sink;
}

boost::shared_ptr<sinks::sink> MakeFileSink() {
    auto backend = boost::make_shared<sinks::text_ostream_backend>();
    // A stream that could not be opened stays registered in its failed state; the backend skips it.
    backend->add_stream(boost::make_shared<CrLfFileStream>("QuarnSetup.log"));
    backend->auto_flush(true);
    // A text that ends in a line feed still gets its own, leaving an empty line.
    backend->set_auto_newline_mode(sinks::auto_newline_mode::always_insert);
    auto sink = boost::make_shared<sinks::synchronous_sink<sinks::text_ostream_backend>>(backend);
    sink->set_formatter(message_only);
    sink->set_filter(severity <= file_and_window);
    return sink;
}

}  // namespace

void init_logging(std::shared_ptr<platform::MessageTarget> window) {
    const auto core = boost::log::core::get();
    if (window) core->add_sink(MakeWindowSink(std::move(window)));
    core->add_sink(MakeFileSink());
}
