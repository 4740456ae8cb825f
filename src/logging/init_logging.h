#pragma once

#include <memory>

#include "platform/message_target.h"

// Sets up the process-wide log: the file "QuarnSetup.log" in the current directory for levels 0 and
// 1 and, when a page is given, the page for levels 1 and 2. Called once per process; a second call
// would add a second pair of sinks.
void init_logging(std::shared_ptr<platform::MessageTarget> window);
