#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include <boost/filesystem/path.hpp>

// A started program that the code under test must find by its file name: a copy of sleep under
// that name in folder, run by the test's user or by the given one. Ended and reaped by the test, at
// the latest when the object goes.
// Threads: the test's own. Owns the child process.
class FakeProgram {
public:
    FakeProgram(const boost::filesystem::path& folder, const std::string& name,
                std::optional<uid_t> user = std::nullopt);
    ~FakeProgram();
    FakeProgram(const FakeProgram&) = delete;
    FakeProgram& operator=(const FakeProgram&) = delete;

    // Whether the child runs the program yet, waiting a bounded time: until its exec it is a copy
    // of the test, which no search by the program's name can find.
    bool Started() const;
    // Whether it was ended by SIGKILL, waiting a bounded time.
    bool Killed();
    // Ends it but leaves it uncollected, a zombie that keeps its command name; whether it became
    // one, waiting a bounded time. Collected when the object goes.
    bool EndUncollected();
    // Whether nobody had ended it: ended now by SIGTERM, it dies of that signal only when no
    // SIGKILL came before, not even one it had yet to act on.
    bool LeftRunning();

private:
    const boost::filesystem::path m_program;
    pid_t m_pid = -1;
    bool m_reaped = false;
};
