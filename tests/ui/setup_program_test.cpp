// The real QuarnSetup as a child process: its start-up refusals and its licence prompt. It runs as
// a copy named "setup.exe", which is no installer name, so an accepted run fails fast at its
// configuration step and needs no portal.

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include "child_process.h"
#include "platform/linux_instance_lock.h"
#include "resources/license.h"
#include "support/sandbox.h"

namespace fs = boost::filesystem;

namespace {

const char* const kQuestion = "I accept the terms in the License Agreement [y/N] ";

// Whether the process handles the signal itself (its SigCgt mask in /proc).
bool Catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigCgt:")) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1u;
    }
    return false;
}

class SetupProgram : public ::testing::Test {
protected:
    SetupProgram() {
        fs::copy_file(QUARN_SETUP_PATH, Program());
        fs::permissions(Program(), fs::owner_all | fs::group_read | fs::group_exe |
                                       fs::others_read | fs::others_exe);
    }

    fs::path Program() const { return sandbox.Root() / "setup.exe"; }
    // The desktop session's runtime folder, which Qt would otherwise make in the temporary folder.
    fs::path Runtime() const { return sandbox.Root() / "runtime"; }

    ChildResult Run(ChildOptions options) const { return RunChild(Program().string(), options); }

    // Everything in the sandbox but the program itself, and the empty temporary folder.
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> found;
        for (fs::recursive_directory_iterator entry(sandbox.Root()), end; entry != end; ++entry) {
            const fs::path& path = entry->path();
            if (path == Program() || path == sandbox.Temp() || path == Runtime()) continue;
            found.push_back(fs::relative(path, sandbox.Root()).string());
        }
        return found;
    }

    Sandbox sandbox;
};

struct AnswerCase {
    const char* input;
    bool accepts;

    friend std::ostream& operator<<(std::ostream& out, const AnswerCase& row) {
        std::string shown;
        for (const char character : std::string(row.input)) {
            shown += character == '\n'   ? "\\n"
                     : character == '\r' ? "\\r"
                                         : std::string(1, character);
        }
        return out << '"' << shown << '"';
    }
};

class LicenseAnswer : public SetupProgram, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(LicenseAnswer, AcceptsOnlyYesAndOtherwiseLeavesWithoutATrace) {
    const auto result = Run({.input = GetParam().input});

    ASSERT_FALSE(result.timedOut);
    const std::string license(resources::LicenseText());
    EXPECT_TRUE(result.output.starts_with(license + "\n" + kQuestion + "\n")) << result.output;
    if (!GetParam().accepts) {
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
        return;
    }
    // Accepted: the run goes as far as the name allows, then cleans up after itself.
    EXPECT_EQ(result.exitCode, 1) << result.errors;
    // The last line names the log file to read.
    EXPECT_TRUE(result.output.ends_with("Getting configuration...\nFailed\nThe setup did not complete. Read " +
                                        (sandbox.Root() / "QuarnSetup.log").string() + " for what happened.\n"))
        << result.output;
    EXPECT_EQ(result.output.find('\x1b'), std::string::npos) << "terminal controls into a pipe";
    const auto log = sandbox.LogLines();
    EXPECT_NE(std::find(log.begin(), log.end(), "ParseName error"), log.end());
    EXPECT_TRUE(fs::is_empty(sandbox.Temp()));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LicenseAnswer,
    ::testing::Values(AnswerCase{"yes\n", true}, AnswerCase{"y\n", true}, AnswerCase{"YES\n", true},
                      AnswerCase{" Yes \r\n", true},  // an answer file written with CR LF
                      AnswerCase{"y", true},          // the input ends without a line feed
                      AnswerCase{"yes\nno\n", true},  // only the first line counts
                      AnswerCase{"no\n", false}, AnswerCase{"\n", false}, AnswerCase{"", false},
                      AnswerCase{"yess\n", false}, AnswerCase{"yes please\n", false},
                      AnswerCase{"\nyes\n", false}));

TEST_F(SetupProgram, WithoutRootItSaysSoAndTouchesNothing) {
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // Writable for anyone, so that a setup that went on regardless would leave its log here.
    fs::permissions(sandbox.Root(), fs::all_all);
    fs::permissions(sandbox.Temp(), fs::all_all);

    // A removal needs root as much as an installation does.
    for (const auto& arguments : {std::vector<std::string>{}, std::vector<std::string>{"--uninstall", "--yes"}}) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const auto result = Run({.arguments = arguments, .input = "yes\n", .user = nobody->pw_uid});

        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.errors.find("administrator (root) rights"), std::string::npos)
            << result.errors;
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    }
}

TEST_F(SetupProgram, ASecondSetupLeavesAtOnceWhileTheFirstRuns) {
    auto first = std::make_unique<platform::LinuxInstanceLock>();
    ASSERT_EQ(first->TryAcquire(), platform::InstanceLockResult::Acquired);

    // A removal keeps away from a running setup as a second installation does.
    for (const auto& arguments : {std::vector<std::string>{}, std::vector<std::string>{"--uninstall", "--yes"}}) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        // Input left open: a setup that went on to the prompt would wait there until killed.
        const auto refused = Run({.arguments = arguments, .closeInput = false, .limit = std::chrono::seconds(20)});

        EXPECT_FALSE(refused.timedOut);
        EXPECT_EQ(refused.exitCode, 3);
        EXPECT_EQ(refused.errors,
                  "Another Quarn Remote Control setup is already running on this machine.\n");
        EXPECT_EQ(refused.output, "");
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    }

    first.reset();
    EXPECT_EQ(Run({.input = "no\n"}).exitCode, 2) << "the lock outlived its holder";
}

TEST_F(SetupProgram, WithADisplayItShowsTheWizardAndAnInterruptThereEndsIt) {
    fs::create_directories(Runtime());
    fs::permissions(Runtime(), fs::owner_all);
    // The answer a terminal would take: a wizard leaves it unread. Every symbol the wizard's module
    // takes from the program is bound when the module loads, so one that the program does not
    // offer fails here, not at some later click.
    const auto result = Run({.input = "yes\n",
                             .limit = std::chrono::seconds(30),
                             .environment = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + Runtime().string(),
                                             "LD_BIND_NOW=1"},
                             .started = [](pid_t pid) {
                                 for (int i = 0; i < 1000 && !Catches(pid, SIGTERM); ++i)
                                     std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                 kill(pid, SIGTERM);
                             }});

    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 2) << result.errors;  // closed on the licence page
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// Qt and the libraries it brings took longer to load than a small installation's download: only
// the wizard's module brings them, never the program's start.
TEST_F(SetupProgram, StartsWithoutLoadingQt) {
    const auto result = Run({.environment = {"LD_TRACE_LOADED_OBJECTS=1"}});

    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_NE(result.output.find("libcrypto"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("libQt"), std::string::npos) << result.output;
}

struct ArgumentCase {
    std::vector<std::string> arguments;
    int exitCode;
    const char* outputPart;
    const char* errorPart;

    friend std::ostream& operator<<(std::ostream& out, const ArgumentCase& row) {
        for (const auto& argument : row.arguments) out << argument << ' ';
        return out;
    }
};

class SetupArguments : public SetupProgram, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(SetupArguments, AnswerBeforeAnythingElse) {
    const auto& row = GetParam();

    const auto result = Run({.arguments = row.arguments, .input = "yes\n"});

    EXPECT_EQ(result.exitCode, row.exitCode);
    EXPECT_NE(result.output.find(row.outputPart), std::string::npos) << result.output;
    EXPECT_NE(result.errors.find(row.errorPart), std::string::npos) << result.errors;
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, SetupArguments,
    ::testing::Values(ArgumentCase{{"--help"}, 0, "host,<portal address>,<configuration code>.exe", ""},
                      ArgumentCase{{"--help"}, 0, "https_proxy", ""},
                      ArgumentCase{{"--help"}, 0, "through a symbolic link of another name", ""},
                      // Usage errors: one line on standard error, status 4, and nothing done.
                      ArgumentCase{{"--quiet"}, 4, "", "QuarnSetup: unknown option --quiet"},
                      ArgumentCase{{"--accept-license", "-y"}, 4, "", "unknown option -y"},
                      ArgumentCase{{"--json"}, 4, "", "--json needs --accept-license"},
                      ArgumentCase{{"--help", "--json"}, 4, "", "--help goes alone"},
                      ArgumentCase{{"--status", "--accept-license"}, 4, "", "--status installs nothing"},
                      ArgumentCase{{"--help"}, 0, "--uninstall", ""},
                      ArgumentCase{{"--yes"}, 4, "", "QuarnSetup: --yes confirms a removal, so it goes only with"},
                      ArgumentCase{{"--accept-license", "--yes"}, 4, "", "--yes confirms a removal"},
                      ArgumentCase{{"--status", "--yes"}, 4, "", "--yes confirms a removal"},
                      ArgumentCase{{"--uninstall", "--status"}, 4, "", "--uninstall and --status do not go together"},
                      ArgumentCase{{"--uninstall", "--accept-license"}, 4, "", "--uninstall installs nothing"},
                      // No question can be answered in JSON lines.
                      ArgumentCase{{"--uninstall", "--json"}, 4, "", "--json with --uninstall needs --yes"},
                      ArgumentCase{{"--uninstall", "--yes", "--help"}, 4, "", "--help goes alone"},
                      ArgumentCase{{"--uninstall", "--unknown"}, 4, "", "unknown option --unknown"},
                      // Nothing installed: says so, and 1 for a script to install on.
                      ArgumentCase{{"--status"}, 1, "No Quarn Remote Control product is installed", ""},
                      ArgumentCase{{"--status", "--json"}, 1, R"({"type":"status","installed":[]})", ""}));

}  // namespace
