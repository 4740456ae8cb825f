#pragma once

#include <memory>
#include <string>

#include "platform/message_target.h"

namespace logging {

// The log file's name. A plan, which installs nothing, keeps its own log, so that it never
// overwrites the log of a real run.
inline constexpr const char* kLogFileName = "QuarnSetup.log";
inline constexpr const char* kPlanLogFileName = "QuarnSetup-plan.log";

// Sets up the process-wide log: the file fileName in the current directory for levels 0 and 1
// and, when a page is given, the page for levels 1 and 2. A later call replaces what the earlier
// one set up, so each line is written once: to the file of the directory current at the latest call
// and to the latest page, if any. The file starts with the heading that SetLogHeading gave, if any.
// Where the current directory cannot take the file (read-only, /proc, a link or a FIFO in the
// file's place), it goes to the machine's log folder instead, and a line on the page and in the
// file says so; where neither can, LogFileOpen says so and the page learns why.
// Threads: any; calls are taken one at a time.
void init_logging(std::shared_ptr<platform::MessageTarget> window,
                  const char* fileName = kLogFileName);

// The log file's full path: where the latest set-up writes it; before any set-up, where a run in
// the current directory would write fileName; empty when the latest set-up could write it nowhere.
std::string LogFilePath(const char* fileName = kLogFileName);

// Whether the latest set-up has a file for the log. What changes the machine does not start
// without one: the log is how the administrator learns what happened.
bool LogFileOpen();

// The line every later set-up starts its file with, set by the entry point before anything logs;
// none when empty. Never a code or a key in it.
void SetLogHeading(std::string heading);

// A line every later set-up writes right after the heading: what the run's log must say of its
// start, such as why it works in the terminal though a wizard was asked for. None when empty.
// Never a code or a key in it.
void SetLogStartNote(std::string note);

// The machine's log folder, where every later set-up writes the log when the current directory
// cannot take it; the entry point gives it from the platform before anything logs. None when
// empty, as before the first call: the log then goes to the current directory or nowhere.
void SetMachineLogFolder(std::string folder);

// Appends levels 0 and 1 to the file at path as well, from now on and through every later set-up,
// each of which starts there with its heading. Empty when added; otherwise why the file was
// refused (log_files.h says what is), and nothing is added.
std::string AddLogCopy(const std::string& path);

}  // namespace logging
