#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// How to start a program for a test.
struct ChildOptions {
    std::vector<std::string> arguments{};    // after the program's own name
    std::string input{};                     // written to its standard input
    bool closeInput = true;                  // false: the input stays open until the program ends
    std::optional<uid_t> user{};             // run as this user (and its primary group) instead
    std::chrono::seconds limit{60};          // killed when it runs longer
    std::vector<std::string> environment{};  // "NAME=value" entries added to the environment
    std::function<void(pid_t)> started{};    // called once the program runs and has its input
    std::string startedOnError{};  // when set, started waits until standard error holds this text
};

struct ChildResult {
    int exitCode = -1;  // -1 when it did not exit by itself
    int signal = 0;     // the signal that ended it, if one did
    bool timedOut = false;
    std::string output;  // standard output
    std::string errors;  // standard error
    std::chrono::milliseconds took{0};
};

// Runs program with pipes for its standard streams, in the current directory and with the current
// environment except for DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM, which would choose another
// front-end.
ChildResult RunChild(const std::string& program, const ChildOptions& options = {});
