#pragma once

#include <optional>
#include <string>
#include <variant>

namespace ui {

// What the setup was asked to do on its command line. What it installs comes from its file name.
struct Options {
    bool help = false;
    bool version = false;                // print the utility's version and nothing else
    bool acceptLicense = false;          // accept the licence without showing it or reading input
    bool json = false;                   // standard output as one JSON object per line
    bool status = false;                 // list the installed products instead of installing
    bool uninstall = false;              // remove the installed product instead of installing
    bool yes = false;                    // remove without asking first
    std::optional<std::string> logCopy;  // a file the log is appended to as well
    std::optional<int> waitLockSeconds;  // how long to wait for another setup to finish
};

// The longest wait for another setup that --wait-lock takes: a day.
inline constexpr int kMaxWaitLockSeconds = 86400;

// An unknown option or a combination that makes no sense, in one line for standard error.
struct UsageError {
    std::string message;
};

// Reads the options; nothing is done on their behalf yet.
std::variant<Options, UsageError> ParseOptions(int argc, const char* const argv[]);

}  // namespace ui
