#include "logging/init_logging.h"

#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

#include <boost/log/core/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include "logging/crlf_file_stream.h"
#include "logging/gui_log_sink.h"
#include "logging/report_level.h"
#include "logging/visible_text.h"

namespace {

namespace expr = boost::log::expressions;
namespace sinks = boost::log::sinks;

const auto severity = expr::attr<report_level>("Severity");

// A statement's text as the file and the page show it. Parts of it come from outside (server
// texts, package and record fields, file names), so nothing in it may start a line of its own or
// act on whoever reads it: every control shows as an escape. Only a line feed that ends the text
// stays, as a step's "OK\n" leaves its empty line; the setup's own texts hold no other control.
std::string ShownText(std::string_view message) {
    const bool ended = message.ends_with('\n');
    if (ended) message.remove_suffix(1);
    return VisibleText(message) + (ended ? "\n" : "");
}

// Both outputs carry the statement's text alone: no time, level or thread.
void MessageOnly(const boost::log::record_view& record, boost::log::formatting_ostream& out) {
    if (const auto message = record[expr::smessage]) out << ShownText(*message);
}

boost::shared_ptr<sinks::sink> MakeWindowSink(std::shared_ptr<platform::MessageTarget> window) {
    auto sink = boost::make_shared<sinks::synchronous_sink<gui_log_sink>>(
        boost::make_shared<gui_log_sink>(std::move(window)));
    sink->set_formatter(&MessageOnly);
    sink->set_filter(severity >= file_and_window);
    return sink;
}

boost::shared_ptr<sinks::sink> MakeFileSink(const char* fileName) {
    auto backend = boost::make_shared<sinks::text_ostream_backend>();
    // A stream that could not be opened stays registered in its failed state; the backend skips it.
    backend->add_stream(boost::make_shared<CrLfFileStream>(fileName));
    backend->auto_flush(true);
    // A text that ends in a line feed still gets its own, leaving an empty line.
    backend->set_auto_newline_mode(sinks::auto_newline_mode::always_insert);
    auto sink = boost::make_shared<sinks::synchronous_sink<sinks::text_ostream_backend>>(backend);
    sink->set_formatter(&MessageOnly);
    sink->set_filter(severity <= file_and_window);
    return sink;
}

// The sinks the latest call added, so that the next call takes them out instead of doubling every
// line. Held weakly: they live as long as the core keeps them.
struct Installed {
    std::mutex lock;
    std::vector<boost::weak_ptr<sinks::sink>> sinks;
};

Installed& InstalledSinks() {
    static Installed installed;
    return installed;
}

void RemoveEarlier(boost::log::core& core, std::vector<boost::weak_ptr<sinks::sink>>& earlier) {
    for (const auto& sink : earlier) {
        if (const auto alive = sink.lock()) core.remove_sink(alive);
    }
    earlier.clear();
}

void Add(boost::log::core& core, const boost::shared_ptr<sinks::sink>& sink,
         std::vector<boost::weak_ptr<sinks::sink>>& added) {
    core.add_sink(sink);
    added.emplace_back(sink);
}

}  // namespace

void init_logging(std::shared_ptr<platform::MessageTarget> window, const char* fileName) {
    Installed& installed = InstalledSinks();
    const std::lock_guard hold(installed.lock);
    const auto core = boost::log::core::get();
    // The earlier file goes before the new one is opened: two streams on one file would each write
    // at their own offset into it. A line another thread logs in between goes nowhere.
    RemoveEarlier(*core, installed.sinks);
    if (window) Add(*core, MakeWindowSink(std::move(window)), installed.sinks);
    Add(*core, MakeFileSink(fileName), installed.sinks);
}

std::string LogFilePath(const char* fileName) {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    return error ? std::string(fileName) : (current / fileName).string();
}
