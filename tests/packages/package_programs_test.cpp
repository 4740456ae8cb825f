// The package installer ends the programs that run from the files it replaces or removes, and no
// others.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include <boost/filesystem/operations.hpp>
#include <nlohmann/json.hpp>

#include "packages/package_fixture.h"
#include "packages/package_programs.h"
#include "packages/package_transaction.h"
#include "platform/linux/linux_processes.h"
#include "support/eventually.h"

namespace {

std::string SleepProgram() {
    std::ifstream in("/bin/sleep", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// A program started from a file of the test's choosing, collected by the test.
// Threads: the test's own. Owns the child process.
class Running {
public:
    explicit Running(const fs::path& program) : m_program(program) {
        m_pid = fork();
        if (m_pid == 0) {
            execl(program.c_str(), "program", "120", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Running() {
        if (m_collected) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    pid_t Pid() const { return m_pid; }

    bool Started() const {
        return Eventually([&] {
            std::error_code error;
            return fs::read_symlink("/proc/" + std::to_string(m_pid) + "/exe", error).filename() ==
                   m_program.filename();
        });
    }
    // Whether it has ended by SIGTERM already, looked at once: the installer waits for the end
    // of what it asks to end.
    bool EndedWhenAsked() {
        int status = 0;
        m_collected = waitpid(m_pid, &status, WNOHANG) == m_pid;
        return m_collected && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
    }
    bool StillRuns() const { return kill(m_pid, 0) == 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }

private:
    const fs::path m_program;
    pid_t m_pid = -1;
    bool m_collected = false;
};

class PackagePrograms : public PackageTest {
protected:
    fs::path Program() const { return InstallDir() / "bin" / "run"; }
    std::vector<PayloadFile> Files(const std::string& version) const {
        return {{"bin/run", SleepProgram(), 0755}, {"version", version}};
    }
    // What the installer told of the programs it ended.
    std::vector<std::string> Ended() const { return recorder.Ended(); }
    std::string EndedLine(const Running& program, const fs::path& file) const {
        return std::string(platform::kEndedProgramInfo) + std::to_string(program.Pid()) + " (" +
               fs::weakly_canonical(file.parent_path()).string() + "/" + file.filename().string() +
               "): ended";
    }
};

TEST_F(PackagePrograms, ReinstallingEndsTheProgramRunningFromAFileItReplaces) {
    ASSERT_EQ(Install(BuildPackage(Files("1"))), platform::ERROR_SUCCESS);
    Running program(Program());
    ASSERT_TRUE(program.Started());
    // The same name in another folder is another installation's program.
    fs::create_directories(Root() / "elsewhere");
    fs::copy_file("/bin/sleep", Root() / "elsewhere" / "run");
    Running other(Root() / "elsewhere" / "run");
    ASSERT_TRUE(other.Started());
    recorder.Clear();

    ASSERT_EQ(Install(BuildPackage(Files("2"))), platform::ERROR_SUCCESS);

    EXPECT_TRUE(program.EndedWhenAsked());
    EXPECT_TRUE(other.StillRuns());
    EXPECT_EQ(Ended(), std::vector<std::string>{EndedLine(program, Program())});
}

// What an earlier installer left: the program it replaced under the running program, renamed
// aside and deleted, runs on from a file that no name of the product's leads to.
TEST_F(PackagePrograms, RemovalEndsAProgramLeftRunningFromARenamedAsideFile) {
    ASSERT_EQ(Install(BuildPackage(Files("1"))), platform::ERROR_SUCCESS);
    const fs::path aside = packages::HiddenSibling(Program().string());
    fs::rename(Program(), aside);
    Running program(aside);
    ASSERT_TRUE(program.Started());
    fs::copy_file("/bin/sleep", Program());
    fs::remove(aside);
    // A program of the folder that the product never listed is not the product's.
    fs::copy_file("/bin/sleep", InstallDir() / "tool");
    Running tool(InstallDir() / "tool");
    ASSERT_TRUE(tool.Started());
    recorder.Clear();

    ASSERT_EQ(installer.ConfigureProductAbsent(kProductCode, recorder), platform::ERROR_SUCCESS);

    EXPECT_TRUE(program.EndedWhenAsked());
    EXPECT_TRUE(tool.StillRuns());
    EXPECT_EQ(Ended(), std::vector<std::string>{EndedLine(program, aside)});
    EXPECT_FALSE(fs::exists(Program()));
}

// Removing a product whose program cannot be ended would leave it running from nothing.
class Unending : public platform::LinuxProcesses {
public:
    std::uint32_t EndPolitely(pid_t, std::chrono::milliseconds, bool& killed) const override {
        killed = true;
        return 258;
    }
};

TEST_F(PackagePrograms, AProgramThatCannotBeEndedStopsTheRemovalBeforeAnythingMoves) {
    ASSERT_EQ(Install(BuildPackage(Files("1"))), platform::ERROR_SUCCESS);
    Running program(Program());
    ASSERT_TRUE(program.Started());
    const Tree installed = Snapshot(InstallDir());
    packages::PackageInstaller stubborn(
        fs::path(sandbox.Machine().string() + "/var/lib/quarn-setup").string(),
        std::make_shared<Unending>());

    EXPECT_EQ(stubborn.ConfigureProductAbsent(kProductCode, recorder),
              platform::ERROR_INSTALL_FAILURE);

    EXPECT_EQ(Snapshot(InstallDir()), installed);
    EXPECT_TRUE(fs::exists(RecordPath()));
    EXPECT_NE(stubborn.LastErrorText().find("could not be ended"), std::string::npos)
        << stubborn.LastErrorText();
    EXPECT_TRUE(program.StillRuns());
}

// Folders a record could name that hold what is not a product's: whatever the files listed,
// nothing running there is ended.
struct ForeignCase {
    const char* name;
    std::function<std::string(const fs::path& root, const fs::path& machine)> folder;

    friend std::ostream& operator<<(std::ostream& out, const ForeignCase& row) {
        return out << row.name;
    }
};

class ForeignFolder : public PackagePrograms, public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(ForeignFolder, EndsNothing) {
    const fs::path machine(sandbox.Machine().string());
    const fs::path folder = machine / "usr" / "bin";
    fs::create_directories(folder);
    fs::copy_file("/bin/sleep", folder / "run");
    Running program(folder / "run");
    ASSERT_TRUE(program.Started());
    fs::create_directory_symlink(folder, Root() / "link-to-bin");
    const std::string named = GetParam().folder(Root(), machine);
    const std::string file = named + (named.ends_with('/') ? "" : "/") + "run";
    const platform::LinuxProcesses processes;
    packages::ProgramsInUse programs(processes, recorder);

    EXPECT_EQ(programs.EndAll(named, {file, (folder / "run").string()}), platform::ERROR_SUCCESS);

    EXPECT_TRUE(program.StillRuns());
    EXPECT_EQ(Ended(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Records, ForeignFolder,
    ::testing::Values(
        ForeignCase{"TheRoot", [](const fs::path&, const fs::path&) { return std::string("/"); }},
        ForeignCase{"ASystemFolder",
                    [](const fs::path&, const fs::path& machine) {
                        return (machine / "usr/bin").string();
                    }},
        ForeignCase{
            "ALinkToASystemFolder",
            [](const fs::path& root, const fs::path&) { return (root / "link-to-bin").string(); }},
        ForeignCase{"NotAbsolute",
                    [](const fs::path&, const fs::path&) { return std::string("usr/bin"); }},
        ForeignCase{"WithDotDot",
                    [](const fs::path& root, const fs::path&) {
                        return (root / "opt/../machine/usr/bin").string();
                    }}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
