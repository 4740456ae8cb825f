/*
 * Runs a child process under a chosen file name so code under test can find it by name. The
 * constructor copies /bin/sleep into folder under that name and forks it, optionally as another
 * user. The query methods read /proc or wait on the child, each with a bounded wait through
 * Eventually. m_reaped records a collected child so the destructor kills and reaps only one still
 * pending.
 */
#include "support/fake_program.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <boost/filesystem/operations.hpp>

#include "support/eventually.h"

namespace fs = boost::filesystem;

namespace {

// Looked up before the fork: the child may only make async-signal-safe calls.
gid_t PrimaryGroup(uid_t user) {
    const passwd* entry = getpwuid(user);
    // Gives -1 when the user has no entry.
    return entry != nullptr ? entry->pw_gid : static_cast<gid_t>(-1);
}

}  // namespace

FakeProgram::FakeProgram(const fs::path& folder, const std::string& name, std::optional<uid_t> user)
    : m_program(folder / name) {
    fs::create_directories(folder);
    // A copy, not a link, so /proc/PID/exe and the command name carry the given name.
    fs::copy_file("/bin/sleep", m_program, fs::copy_options::overwrite_existing);
    const gid_t group = user ? PrimaryGroup(*user) : getgid();
    m_pid = fork();
    if (m_pid == 0) {
        // Groups and gid are set before setuid, since after giving up the user no gid change is
        // allowed; 126 tells this failure apart from exec's 127.
        if (user && (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(*user) != 0))
            _exit(126);
        // sleep 120 means an unkilled child still ends by itself after two minutes.
        execl(m_program.c_str(), name.c_str(), "120", static_cast<char*>(nullptr));
        _exit(127);
    }
}

FakeProgram::~FakeProgram() {
    if (!m_reaped) {
        // Also collects a zombie left by EndUncollected.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

bool FakeProgram::Started() const {
    const fs::path executable = "/proc/" + std::to_string(m_pid) + "/exe";
    return Eventually([&] {
        boost::system::error_code error;
        // Before exec the link names the test binary, so the loop keeps waiting until it names the
        // copy.
        return fs::read_symlink(executable, error).filename() == m_program.filename();
    });
}

bool FakeProgram::Killed() {
    int status = 0;
    m_reaped = Eventually([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; });
    // Marks the child reaped even when another signal ended it, so the destructor does not wait
    // again.
    return m_reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

bool FakeProgram::EndUncollected() {
    kill(m_pid, SIGKILL);
    const std::string stat = "/proc/" + std::to_string(m_pid) + "/stat";
    return Eventually([&] {
        std::ifstream in(stat);
        std::string line;
        std::getline(in, line);
        // Searches from the right because the command name in parentheses may itself contain ')';
        // e.g. "1234 (name) Z 1 ..." matches ") Z".
        const std::size_t name = line.rfind(')');
        return name != std::string::npos && line.compare(name, 3, ") Z") == 0;
    });
}

bool FakeProgram::LeftRunning() {
    kill(m_pid, SIGTERM);
    int status = 0;
    m_reaped = waitpid(m_pid, &status, 0) == m_pid;
    // A SIGKILL sent earlier, even one not yet acted on, wins, and the status then reports
    // SIGKILL.
    return m_reaped && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
}
