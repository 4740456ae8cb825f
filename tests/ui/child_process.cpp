/*
 * Runs a program as a child process for UI tests, feeding it input and capturing its standard
 * output and error under a time limit. RunChild builds argv and the environment before forking.
 * The child redirects the three pipes, optionally switches user, and execs. The parent writes the
 * input, optionally waits for a marker on standard error, then calls the started hook. It then
 * drains both outputs until they close or the limit passes, kills the child on timeout, and reaps
 * it to record its exit code or signal.
 */
#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace {

struct Pipe {
    int read = -1;
    int write = -1;
};

Pipe MakePipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
    return {ends[0], ends[1]};
}

// Everything exec needs, made before the fork: the child may only make async-signal-safe calls.
struct Launch {
    // Owns the text that argv and envp point into, so it must not grow or change after those
    // pointers are taken.
    std::vector<std::string> strings;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

Launch Prepare(const std::string& program, const ChildOptions& options) {
    Launch launch;
    launch.strings.push_back(program);
    launch.strings.insert(launch.strings.end(), options.arguments.begin(), options.arguments.end());
    // Entries before this index are arguments and the rest are environment. For example, a program
    // with two arguments gives 3, so strings 0 to 2 go to argv.
    const std::size_t argumentCount = launch.strings.size();
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        // Inherited display settings are dropped, so the child only sees a display that
        // options.environment names itself.
        if (entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY=") ||
            entry.starts_with("QT_QPA_PLATFORM="))
            continue;
        launch.strings.push_back(entry);
    }
    // The options' own entries come after the inherited ones.
    launch.strings.insert(launch.strings.end(), options.environment.begin(),
                          options.environment.end());
    for (std::size_t i = 0; i < launch.strings.size(); ++i) {
        (i < argumentCount ? launch.argv : launch.envp).push_back(launch.strings[i].data());
    }
    launch.argv.push_back(nullptr);
    launch.envp.push_back(nullptr);
    return launch;
}

[[noreturn]] void BecomeChild(const Launch& launch, const ChildOptions& options, const Pipe& in,
                              const Pipe& out, const Pipe& err, gid_t group) {
    dup2(in.read, STDIN_FILENO);
    dup2(out.write, STDOUT_FILENO);
    dup2(err.write, STDERR_FILENO);
    if (options.user) {
        // setgroups and setgid must come before setuid, because after the uid changes the process
        // may no longer change its groups. Exit code 126 marks a failed switch and 127 a failed
        // exec.
        if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(*options.user) != 0)
            _exit(126);
    }
    // execve uses the path exactly as given, with no PATH search.
    execve(launch.argv[0], launch.argv.data(), launch.envp.data());
    _exit(127);
}

// Looked up before the fork because getpwuid is not async-signal-safe; an unknown uid throws in
// the parent.
gid_t PrimaryGroup(const std::optional<uid_t>& user) {
    if (!user) return getgid();
    const passwd* entry = getpwuid(*user);
    if (entry == nullptr) throw std::runtime_error("no such user");
    return entry->pw_gid;
}

void WriteInput(int fd, const std::string& input) {
    std::size_t done = 0;
    while (done < input.size()) {
        const ssize_t written = write(fd, input.data() + done, input.size() - done);
        if (written < 0 && errno == EINTR) continue;
        // A write of zero bytes or an error (EPIPE, now that SIGPIPE is ignored) stops the input
        // silently.
        if (written <= 0) return;  // the program stopped reading
        done += static_cast<std::size_t>(written);
    }
}

// Reads both outputs to their end, or until the limit; false when the limit came first.
bool Collect(int out, int err, std::string& output, std::string& errors,
             std::chrono::steady_clock::time_point deadline) {
    pollfd fds[] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string* targets[] = {&output, &errors};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Under one millisecond left counts as the limit reached.
        if (left.count() <= 0) return false;
        // A poll failure other than EINTR is reported like the limit, so RunChild kills the child.
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t count = read(fds[i].fd, buffer, sizeof buffer);
            if (count > 0) {
                targets[i]->append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                fds[i].fd = -1;
                --open;
            }
        }
    }
    return true;
}

// Reads standard error until it holds text, or ends, or the limit comes.
void ReadErrorsUntil(int err, const std::string& text, std::string& errors,
                     std::chrono::steady_clock::time_point deadline) {
    pollfd fd{err, POLLIN, 0};
    // Appends to the same string that Collect continues, so text read past the marker is kept.
    while (errors.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        if (poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return;
        if (fd.revents == 0) continue;
        char buffer[4096];
        const ssize_t count = read(err, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        errors.append(buffer, static_cast<std::size_t>(count));
    }
}

}  // namespace

ChildResult RunChild(const std::string& program, const ChildOptions& options) {
    const Launch launch = Prepare(program, options);
    const gid_t group = PrimaryGroup(options.user);
    const Pipe in = MakePipe(), out = MakePipe(), err = MakePipe();
    // A program that ends without reading its input must not end the test with it.
    signal(SIGPIPE, SIG_IGN);
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error(std::strerror(errno));
    if (child == 0) BecomeChild(launch, options, in, out, err, group);
    close(in.read);
    close(out.write);
    close(err.write);
    WriteInput(in.write, options.input);
    if (options.closeInput) close(in.write);
    ChildResult result;
    if (!options.startedOnError.empty()) {
        // The wait for the marker and Collect share one deadline measured from the start, so the
        // wait uses up part of the limit.
        ReadErrorsUntil(err.read, options.startedOnError, result.errors, started + options.limit);
    }
    if (options.started) options.started(child);

    result.timedOut =
        !Collect(out.read, err.read, result.output, result.errors, started + options.limit);
    // Killing the child lets waitpid return, and the pipes close once every copy of their write
    // ends is gone.
    if (result.timedOut) kill(child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    // Exactly one of exitCode and signal is set for a terminated child.
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    // With input kept open, standard input is closed only after the child has ended. A child that
    // reads until end of input therefore runs until the limit and is killed.
    if (!options.closeInput) close(in.write);
    close(out.read);
    close(err.read);
    return result;
}
