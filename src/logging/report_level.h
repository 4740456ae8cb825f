#pragma once

namespace logging {

// Where a log line goes. The sinks compare the values numerically, so the numbers are fixed.
enum report_level {
    file_only = 0,        // the log file
    file_and_window = 1,  // the log file and the progress page
    window_only = 2,      // the progress page
};

}  // namespace logging
