#pragma once

#include <memory>
#include <string>

#include "platform/message_target.h"

// The log file's name. A plan, which installs nothing, keeps its own log, so that it never
// overwrites the log of a real run.
inline constexpr const char* kLogFileName = "QuarnSetup.log";
inline constexpr const char* kPlanLogFileName = "QuarnSetup-plan.log";

// Sets up the process-wide log: the file fileName in the current directory for levels 0 and
// 1 and, when a page is given, the page for levels 1 and 2. A later call replaces what the earlier
// one set up, so each line is written once: to the file of the directory current at the latest call
// and to the latest page, if any.
// Threads: any; calls are taken one at a time.
void init_logging(std::shared_ptr<platform::MessageTarget> window, const char* fileName = kLogFileName);

// Its full path as a run in the current directory writes it.
std::string LogFilePath(const char* fileName = kLogFileName);
