#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "platform/linux_processes.h"
#include "support/eventually.h"
#include "support/sandbox.h"

namespace fs = boost::filesystem;

namespace {

pid_t ParentOf(pid_t process) {
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string pid, name, state;
    pid_t parent = -1;
    stat >> pid >> name >> state >> parent;
    return parent;
}

TEST(StartDetached, ProgramOutlivesItsStarterInASessionOfItsOwn) {
    Sandbox sandbox;
    const fs::path marker = sandbox.Root() / "started";
    const fs::path program = sandbox.Root() / "my host" / "qhstw32.exe";
    fs::create_directories(program.parent_path());
    std::ofstream(program.string()) << "#!/bin/sh\necho $$ > '" << marker.string() << ".tmp'\nmv '"
                                    << marker.string() << ".tmp' '" << marker.string() << "'\nexec sleep 30\n";
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);

    EXPECT_EQ(platform::LinuxProcesses().StartDetached(program.string()), 0u);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(marker)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the program never ran";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_t started = 0;
    std::ifstream(marker.string()) >> started;
    ASSERT_GT(started, 0);
    EXPECT_NE(ParentOf(started), getpid()) << "still our child: it would become our zombie";
    EXPECT_NE(getsid(started), getsid(0));
    kill(started, SIGKILL);
}

TEST(StartDetached, MissingProgramGivesTheSystemError) {
    EXPECT_EQ(platform::LinuxProcesses().StartDetached("/nonexistent/qhstw32.exe"), 2u);
}

// A child of the test that runs until it is ended; the test collects it.
pid_t StartSleeper() {
    const pid_t child = fork();
    if (child == 0) {
        execl("/bin/sleep", "sleep", "120", static_cast<char*>(nullptr));
        _exit(127);
    }
    return child;
}

char StateOf(pid_t process) {
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t name = line.rfind(')');
    return name == std::string::npos || name + 2 >= line.size() ? '?' : line[name + 2];
}

// What Terminate answers when called by a process of the user, which then ends.
std::uint32_t TerminateAs(const passwd& user, pid_t process) {
    int answer[2];
    EXPECT_EQ(pipe(answer), 0);
    const pid_t child = fork();
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(user.pw_gid) != 0 || setuid(user.pw_uid) != 0) _exit(125);
        const std::uint32_t result = platform::LinuxProcesses().Terminate(process);
        static_cast<void>(write(answer[1], &result, sizeof result));
        _exit(0);
    }
    close(answer[1]);
    std::uint32_t result = 0;
    EXPECT_EQ(read(answer[0], &result, sizeof result), static_cast<ssize_t>(sizeof result));
    close(answer[0]);
    waitpid(child, nullptr, 0);
    return result;
}

enum class Before { Running, EndedUncollected, Collected, OtherUsersCall };

struct TerminateCase {
    const char* name;
    Before before;
    std::uint32_t result;
    bool ended;  // whether the process has ended by the time Terminate returns

    friend std::ostream& operator<<(std::ostream& out, const TerminateCase& row) { return out << row.name; }
};

class Terminate : public ::testing::TestWithParam<TerminateCase> {};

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
    if (row.before != Before::Collected) {
        // Looked at once, without waiting: a signal that was merely sent would lose this race.
        EXPECT_EQ(StateOf(sleeper) == 'Z', row.ended) << StateOf(sleeper);
        kill(sleeper, SIGKILL);
        waitpid(sleeper, nullptr, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Processes, Terminate,
    ::testing::Values(TerminateCase{"Running", Before::Running, 0, true},
                      // Ended already, though its parent has yet to collect it.
                      TerminateCase{"EndedUncollected", Before::EndedUncollected, 0, true},
                      TerminateCase{"Collected", Before::Collected, 1168, true},
                      TerminateCase{"ByAnotherUser", Before::OtherUsersCall, 5, false}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
