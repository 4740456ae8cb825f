#pragma once

#include <memory>
#include <string>

#include "platform/message_target.h"

// Sets up the process-wide log: the file "QuarnSetup.log" in the current directory for levels 0 and
// 1 and, when a page is given, the page for levels 1 and 2. A later call replaces what the earlier
// one set up, so each line is written once: to the file of the directory current at the latest call
// and to the latest page, if any.
// Threads: any; calls are taken one at a time.
void init_logging(std::shared_ptr<platform::MessageTarget> window);

// The log file's name, and its full path as a run in the current directory writes it.
inline constexpr const char* kLogFileName = "QuarnSetup.log";
std::string LogFilePath();
