/*
 * Tests LinuxProcesses against real processes: StartDetached, Terminate, FindRunningFrom and
 * EndPolitely. The tests fork children that run sleep, and they read /proc/<pid>/stat to see a
 * process's parent and its state, which tells a zombie from a live process. The parameterized
 * suites pair how a process was set up (running, ended, collected, renamed, deleted, or asked for
 * through a link) with the result expected. Each test ends and collects the processes it started.
 */
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include "platform/linux/linux_processes.h"
#include "support/eventually.h"
#include "support/fake_program.h"
#include "support/sandbox.h"

namespace fs = boost::filesystem;

namespace {

// Reads the fourth field of /proc/<pid>/stat. When the file cannot be opened, the extractions do
// nothing and -1 is returned.
pid_t ParentOf(pid_t process) {
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string pid, name, state;
    pid_t parent = -1;
    stat >> pid >> name >> state >> parent;
    return parent;
}

// The program's folder name has a space in it, so StartDetached must pass the path as one
// argument.
TEST(StartDetached, ProgramOutlivesItsStarterInASessionOfItsOwn) {
    Sandbox sandbox;
    const fs::path marker = sandbox.Root() / "started";
    const fs::path program = sandbox.Root() / "my host" / "qhstw32.exe";
    fs::create_directories(program.parent_path());
    // The pid goes to a temporary file that is then renamed, so the marker appears only once it is
    // complete; exec keeps that pid for sleep.
    std::ofstream(program.string())
        << "#!/bin/sh\necho $$ > '" << marker.string() << ".tmp'\nmv '" << marker.string()
        << ".tmp' '" << marker.string() << "'\nexec sleep 30\n";
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);

    // 0 means the program was started.
    EXPECT_EQ(platform::LinuxProcesses().StartDetached(program.string()), 0u);

    // Polls for up to ten seconds, since the detached program runs on its own time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(marker)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the program never ran";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_t started = 0;
    std::ifstream(marker.string()) >> started;
    ASSERT_GT(started, 0);
    // A process still parented by the test would have to be collected by it.
    EXPECT_NE(ParentOf(started), getpid()) << "still our child: it would become our zombie";
    EXPECT_NE(getsid(started), getsid(0));
    // The detached program is not the test's child, so it is only killed here and never waited
    // for.
    kill(started, SIGKILL);
}

TEST(StartDetached, MissingProgramGivesTheSystemError) {
    EXPECT_EQ(platform::LinuxProcesses().StartDetached("/nonexistent/qhstw32.exe"), 2u);
}

// A child of the test that runs until it is ended; the test collects it.
pid_t StartSleeper() {
    // A failed exec ends with _exit(127), which skips the exit handlers the child shares with the
    // test.
    const pid_t child = fork();
    if (child == 0) {
        execl("/bin/sleep", "sleep", "120", static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

// Searches for the last ')' because the name between parentheses may hold spaces or ')'; the state
// letter is two characters after it. An unreadable or short line gives '?'.
char StateOf(pid_t process) {
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t name = line.rfind(')');
    return name == std::string::npos || name + 2 >= line.size() ? '?' : line[name + 2];
}

// What Terminate answers when called by a process of the user, which then ends.
std::uint32_t TerminateAs(const passwd& user, pid_t process) {
    // The child reports Terminate's answer through the pipe, since it runs as another user in
    // another process.
    int answer[2];
    EXPECT_EQ(pipe(answer), 0);
    const pid_t child = fork();
    if (child == 0) {
        // Supplementary groups and gid must be dropped before uid, because once the uid is changed
        // the child may no longer change them. Exit code 125 writes nothing, so the read in the
        // parent fails its check.
        if (setgroups(0, nullptr) != 0 || setgid(user.pw_gid) != 0 || setuid(user.pw_uid) != 0)
            _exit(125);
        const std::uint32_t result = platform::LinuxProcesses().Terminate(process);
        static_cast<void>(write(answer[1], &result, sizeof result));
        _exit(0);
    }
    // The write end is closed in the parent so that the read returns at the child's exit, even if
    // the child wrote nothing.
    close(answer[1]);
    std::uint32_t result = 0;
    EXPECT_EQ(read(answer[0], &result, sizeof result), static_cast<ssize_t>(sizeof result));
    close(answer[0]);
    // Collects the child so it does not linger as a zombie.
    waitpid(child, nullptr, 0);
    return result;
}

// The state of the sleeper when Terminate is called, or OtherUsersCall when the call comes from
// the nobody user.
enum class Before { Running, EndedUncollected, Collected, OtherUsersCall };

struct TerminateCase {
    const char* name;
    Before before;
    std::uint32_t result;
    bool ended;  // whether the process has ended by the time Terminate returns

    friend std::ostream& operator<<(std::ostream& out, const TerminateCase& row) {
        return out << row.name;
    }
};

class Terminate : public ::testing::TestWithParam<TerminateCase> {};

// A killed sleeper is awaited until it is a zombie, so EndedUncollected really is ended but not
// collected.
TEST_P(Terminate, ReturnsOnceTheProcessHasEnded) {
    const auto& row = GetParam();
    const pid_t sleeper = StartSleeper();
    ASSERT_GT(sleeper, 0);
    if (row.before == Before::EndedUncollected || row.before == Before::Collected) {
        kill(sleeper, SIGKILL);
        ASSERT_TRUE(Eventually([&] { return StateOf(sleeper) == 'Z'; }));
    }
    if (row.before == Before::Collected) {
        ASSERT_EQ(waitpid(sleeper, nullptr, 0), sleeper);
    }

    std::uint32_t result = 0;
    if (row.before == Before::OtherUsersCall) {
        const passwd* nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        result = TerminateAs(*nobody, sleeper);
    } else {
        result = platform::LinuxProcesses().Terminate(sleeper);
    }

    EXPECT_EQ(result, row.result);
    // A collected pid is no longer the test's, so it is neither inspected nor killed again.
    if (row.before != Before::Collected) {
        // Looked at once, without waiting: a signal that was merely sent would lose this race.
        EXPECT_EQ(StateOf(sleeper) == 'Z', row.ended) << StateOf(sleeper);
        // Cleanup for every case that left the pid uncollected, including the one where another
        // user's call left the sleeper running.
        kill(sleeper, SIGKILL);
        waitpid(sleeper, nullptr, 0);
    }
}

// A collected process must give 1168 and a call from another user 5, leaving the sleeper running.
INSTANTIATE_TEST_SUITE_P(
    Processes, Terminate,
    ::testing::Values(TerminateCase{"Running", Before::Running, 0, true},
                      // Ended already, though its parent has yet to collect it.
                      TerminateCase{"EndedUncollected", Before::EndedUncollected, 0, true},
                      TerminateCase{"Collected", Before::Collected, 1168, true},
                      TerminateCase{"ByAnotherUser", Before::OtherUsersCall, 5, false}),
    [](const auto& test) { return std::string(test.param.name); });

// Where a program runs from, and what became of its file after it started.
enum class After { Kept, RenamedAside, Deleted, RenamedAndDeleted };
// How the folder is named to FindRunningFrom.
enum class Asked { Folder, ThroughALink, ParentFolder, OtherFolder, Root, Relative };

struct RunningFromCase {
    const char* name;
    After after;
    Asked asked;
    bool found;

    friend std::ostream& operator<<(std::ostream& out, const RunningFromCase& row) {
        return out << row.name;
    }
};

class RunningFrom : public ::testing::TestWithParam<RunningFromCase> {};

// Two programs with the same file name run in different folders, so a match on the name alone
// would find both.
TEST_P(RunningFrom, FindsAProgramByWhereItsFileLiesWhateverItsNameBecame) {
    const auto& row = GetParam();
    Sandbox sandbox;
    const fs::path folder = sandbox.Root() / "opt" / "quarn host";
    FakeProgram program(folder, "qhstw32.exe");
    FakeProgram elsewhere(sandbox.Root() / "other", "qhstw32.exe");
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(elsewhere.Started());
    fs::path file = folder / "qhstw32.exe";
    if (row.after == After::RenamedAside || row.after == After::RenamedAndDeleted) {
        // The file is renamed within its own folder, so the folder still holds the running
        // program.
        const fs::path aside = folder / ".qhstw32.exe.quarn-0123456789abcdef";
        fs::rename(file, aside);
        file = aside;
    }
    if (row.after == After::Deleted || row.after == After::RenamedAndDeleted) fs::remove(file);
    fs::create_directory_symlink(folder, sandbox.Root() / "link");
    const std::map<Asked, std::string> asked = {
        {Asked::Folder, folder.string()},
        {Asked::ThroughALink, (sandbox.Root() / "link").string()},
        {Asked::ParentFolder, (sandbox.Root() / "opt").string() + "/"},
        {Asked::OtherFolder, (sandbox.Root() / "opt2").string()},
        {Asked::Root, "/"},
        {Asked::Relative, "opt/quarn host"}};

    const auto running = platform::LinuxProcesses().FindRunningFrom(asked.at(row.asked));

    ASSERT_TRUE(running.has_value());
    std::vector<std::string> found;
    for (const auto& each : *running) {
        // FindRunningFrom sees every process on the machine; only those under this sandbox are
        // kept.
        if (each.program.find(sandbox.Root().filename().string()) != std::string::npos)
            found.push_back(each.program);
    }
    // canonical resolves any link above the sandbox, and the file name is the one the file had
    // last, which is the aside name once it was renamed.
    const std::string resolved =
        fs::canonical(folder.parent_path()).string() + "/quarn host/" + file.filename().string();
    EXPECT_EQ(found, row.found ? std::vector<std::string>{resolved} : std::vector<std::string>{});
}

// ParentFolder ends in a slash and must still match the folder beneath it; Relative must find
// nothing, even though it names the folder from the sandbox.
INSTANTIATE_TEST_SUITE_P(
    Processes, RunningFrom,
    ::testing::Values(
        RunningFromCase{"InItsFolder", After::Kept, Asked::Folder, true},
        RunningFromCase{"RenamedAside", After::RenamedAside, Asked::Folder, true},
        RunningFromCase{"Deleted", After::Deleted, Asked::Folder, true},
        RunningFromCase{"RenamedAsideAndDeleted", After::RenamedAndDeleted, Asked::Folder, true},
        RunningFromCase{"FolderNamedThroughALink", After::Kept, Asked::ThroughALink, true},
        RunningFromCase{"BelowTheFolderAsked", After::Kept, Asked::ParentFolder, true},
        // A folder whose name merely begins like the program's.
        RunningFromCase{"FolderOfALongerName", After::Kept, Asked::OtherFolder, false},
        // Every program runs from inside the root; none is found as the root's.
        RunningFromCase{"TheRoot", After::Kept, Asked::Root, false},
        RunningFromCase{"RelativeFolder", After::Kept, Asked::Relative, false}),
    [](const auto& test) { return std::string(test.param.name); });

// The setup may run from the folder it removes a product from; it and what started it stay.
TEST(RunningFromItsOwnFolder, NeverFindsThisProcessOrItsParent) {
    // The test binary's own folder, where this process and perhaps its parent run from.
    const std::string self = fs::read_symlink("/proc/self/exe").parent_path().string();
    const auto running = platform::LinuxProcesses().FindRunningFrom(self);
    ASSERT_TRUE(running.has_value());
    for (const auto& each : *running) {
        EXPECT_NE(each.process, getpid());
        EXPECT_NE(each.process, getppid());
    }
}

// A program of the test's own that ends on SIGTERM, or one that ignores it.
pid_t StartProgram(bool ignoresTerm) {
    // SIGTERM's ignored disposition survives exec, so sleep keeps ignoring it.
    const pid_t child = fork();
    if (child == 0) {
        if (ignoresTerm) signal(SIGTERM, SIG_IGN);
        execl("/bin/sleep", "sleep", "120", static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

struct PoliteCase {
    const char* name;
    bool ignoresTerm;
    bool killed;

    friend std::ostream& operator<<(std::ostream& out, const PoliteCase& row) {
        return out << row.name;
    }
};

class EndPolitely : public ::testing::TestWithParam<PoliteCase> {};

TEST_P(EndPolitely, AsksFirstAndKillsOnlyWhatStaysAfterTheGrace) {
    const auto& row = GetParam();
    const pid_t program = StartProgram(row.ignoresTerm);
    ASSERT_GT(program, 0);
    // The ignored signal is kept through the exec: wait until it runs the program.
    ASSERT_TRUE(Eventually([&] {
        boost::system::error_code error;
        return fs::read_symlink("/proc/" + std::to_string(program) + "/exe", error).filename() ==
               "sleep";
    }));

    // Starts as the opposite of the expected value, so the check shows that EndPolitely set it.
    bool killed = !row.killed;
    EXPECT_EQ(
        platform::LinuxProcesses().EndPolitely(program, std::chrono::milliseconds(300), killed),
        0u);

    EXPECT_EQ(killed, row.killed);
    int status = 0;
    ASSERT_EQ(waitpid(program, &status, 0), program);
    ASSERT_TRUE(WIFSIGNALED(status));
    // The signal that ended the program shows which of the two steps did it.
    EXPECT_EQ(WTERMSIG(status), row.killed ? SIGKILL : SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(Processes, EndPolitely,
                         ::testing::Values(PoliteCase{"EndsWhenAsked", false, false},
                                           PoliteCase{"IgnoresTheAsking", true, true}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(EndPolitely, AProcessThatIsGoneGivesNotFound) {
    const pid_t program = StartProgram(false);
    kill(program, SIGKILL);
    ASSERT_EQ(waitpid(program, nullptr, 0), program);
    // Starts true, so the check shows that it is cleared when the process is already gone.
    bool killed = true;
    EXPECT_EQ(
        platform::LinuxProcesses().EndPolitely(program, std::chrono::milliseconds(300), killed),
        1168u);
    EXPECT_FALSE(killed);
}

}  // namespace
