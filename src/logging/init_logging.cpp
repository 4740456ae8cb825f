#include "logging/init_logging.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/log/core/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sinks/text_ostream_backend.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include "logging/crlf_file_stream.h"
#include "logging/global_logger.h"
#include "logging/gui_log_sink.h"
#include "logging/log_files.h"
#include "logging/report_level.h"
#include "logging/visible_text.h"

namespace logging {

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

// A sink of levels 0 and 1 into the open file fd, which it owns.
boost::shared_ptr<sinks::sink> MakeFileSink(int fd) {
    auto backend = boost::make_shared<sinks::text_ostream_backend>();
    backend->add_stream(boost::make_shared<CrLfFileStream>(fd));
    backend->auto_flush(true);
    // A text that ends in a line feed still gets its own, leaving an empty line.
    backend->set_auto_newline_mode(sinks::auto_newline_mode::always_insert);
    auto sink = boost::make_shared<sinks::synchronous_sink<sinks::text_ostream_backend>>(backend);
    sink->set_formatter(&MessageOnly);
    sink->set_filter(severity <= file_and_window);
    return sink;
}

// The run's log file as one set-up opened it, and what the page must learn about where it is.
struct RunLog {
    int fd = -1;
    std::string path;
    std::string notice;
};

// The current directory first, as an administrator looks there; the machine's log folder,
// machineFolder, when the directory cannot take the file, so that no run goes without its log.
RunLog OpenRunLog(const std::string& name, const std::string& machineFolder) {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    const std::string here = error ? std::string(".") : current.string();
    const OpenedLogFile local = CreateRunLog(".", name, 0666);
    if (local.fd >= 0) return {local.fd, (std::filesystem::path(here) / name).string(), {}};
    std::string folderProblem;
    const std::string folder = MachineLogFolder(machineFolder, folderProblem);
    const OpenedLogFile machine =
        folder.empty() ? OpenedLogFile{-1, folderProblem} : CreateRunLog(folder, name, 0600);
    const std::string there = (std::filesystem::path(folder) / name).string();
    if (machine.fd >= 0) {
        return {machine.fd, there,
                "The log cannot be written in " + here + " (" + local.problem +
                    "), so it goes to " + there + "."};
    }
    const std::string folderShown = folder.empty() ? machineFolder : folder;
    return {-1,
            {},
            "The log can be written neither in " + here + " (" + local.problem + ") nor in " +
                folderShown + " (" + machine.problem + ")."};
}

// What every set-up shares: the sinks the latest call added, so that the next call takes them
// out instead of doubling every line (held weakly: they live as long as the core keeps them); the
// copies, which stay; and the heading, the start note and the machine's log folder the entry point
// gave.
struct Installed {
    std::mutex lock;
    std::vector<boost::weak_ptr<sinks::sink>> sinks;
    std::string heading;
    std::string startNote;
    std::string machineFolder;
    std::optional<std::string> path;  // none before the first set-up
    bool open = false;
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

std::string PathInCurrentDirectory(const std::string& name) {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    return error ? name : (current / name).string();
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
    const RunLog log = OpenRunLog(fileName, installed.machineFolder);
    installed.path = log.path;
    installed.open = log.fd >= 0;
    if (installed.open) Add(*core, MakeFileSink(log.fd), installed.sinks);
    if (!installed.heading.empty()) SETUP_LOG(file_only) << installed.heading;
    if (!installed.startNote.empty()) SETUP_LOG(file_only) << installed.startNote;
    if (!log.notice.empty()) SETUP_LOG(file_and_window) << log.notice;
}

std::string LogFilePath(const char* fileName) {
    Installed& installed = InstalledSinks();
    const std::lock_guard hold(installed.lock);
    return installed.path.value_or(PathInCurrentDirectory(fileName));
}

bool LogFileOpen() {
    Installed& installed = InstalledSinks();
    const std::lock_guard hold(installed.lock);
    return installed.open;
}

void SetLogHeading(std::string heading) {
    Installed& installed = InstalledSinks();
    const std::lock_guard hold(installed.lock);
    installed.heading = std::move(heading);
}

void SetLogStartNote(std::string note) {
    Installed& installed = InstalledSinks();
    const std::lock_guard hold(installed.lock);
    installed.startNote = std::move(note);
}

void SetMachineLogFolder(std::string folder) {
    Installed& installed = InstalledSinks();
    const std::lock_guard hold(installed.lock);
    installed.machineFolder = std::move(folder);
}

std::string AddLogCopy(const std::string& path) {
    const OpenedLogFile copy = OpenLogCopy(path);
    if (copy.fd < 0) return copy.problem;
    boost::log::core::get()->add_sink(MakeFileSink(copy.fd));
    return {};
}

}  // namespace logging
