// The real QuarnSetup as a child process: its start-up refusals and its licence prompt. It runs as
// a copy named "setup.exe", which is no setup file name, so an accepted run fails fast at its
// configuration step and needs no portal.

#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <boost/filesystem/operations.hpp>
#include <nlohmann/json.hpp>

#include "child_process.h"
#include "platform/linux/linux_instance_lock.h"
#include "resources/license.h"
#include "resources/setup_version.h"
#include "support/eventually.h"
#include "support/sandbox.h"
#include "support/x_display.h"

namespace fs = boost::filesystem;

namespace {

const char* const kQuestion = "I accept the terms in the License Agreement [y/N] ";
// The wizard's title for a program whose name asks for no side.
const char* const kTitle = "Quarn Remote Control Setup";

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

    // What the wizard needs of its environment on the display, and the variables given.
    std::vector<std::string> WizardEnvironment(const XDisplay& display,
                                               std::vector<std::string> variables) const {
        return WizardEnvironment(display.Name(), std::move(variables));
    }
    std::vector<std::string> WizardEnvironment(const std::string& display,
                                               std::vector<std::string> variables) const {
        fs::create_directories(Runtime());
        fs::permissions(Runtime(), fs::owner_all);
        variables.push_back("DISPLAY=" + display);
        variables.push_back("XDG_RUNTIME_DIR=" + Runtime().string());
        return variables;
    }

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
    EXPECT_TRUE(result.output.ends_with(
        "Getting configuration...\nFailed\nThe setup did not complete. Read " +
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
    for (const auto& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"--uninstall", "--yes"}}) {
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

    // A removal keeps away from a running setup as a second installation does; a wait of no time
    // is no wait.
    for (const auto& arguments :
         {std::vector<std::string>{}, std::vector<std::string>{"--uninstall", "--yes"},
          std::vector<std::string>{"--wait-lock", "0"},
          std::vector<std::string>{"--uninstall", "--yes", "--wait-lock=0"}}) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        // Input left open: a setup that went on to the prompt would wait there until killed.
        const auto refused =
            Run({.arguments = arguments, .closeInput = false, .limit = std::chrono::seconds(20)});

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
    const XDisplay display;
    // The answer a terminal would take: a wizard leaves it unread. Every symbol the wizard's module
    // takes from the program is bound when the module loads, so one that the program does not
    // offer fails here, not at some later click.
    const auto result = Run({.input = "yes\n",
                             .limit = std::chrono::seconds(60),
                             .environment = WizardEnvironment(display, {"LD_BIND_NOW=1"}),
                             .started = [&display](pid_t pid) {
                                 Eventually([&] { return display.ShowsWindowWithIcon(kTitle); });
                                 kill(pid, SIGTERM);
                             }});

    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 2) << result.errors;  // closed on the licence page
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// Whether an X server holds display number: its abstract socket takes a connection, or its socket
// file is there.
bool DisplayTaken(int number) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    if (fs::exists(path)) return true;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, path.data(), path.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool taken =
        connect(fd, reinterpret_cast<const sockaddr*>(&address),
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size())) == 0;
    close(fd);
    return taken;
}

// A display number no X server holds, far above those the tests' own servers pick, lowest first.
int FreeDisplayNumber() {
    int number = 500 + getpid() % 400;
    while (DisplayTaken(number)) ++number;
    return number;
}

// The display's server starts only after the setup has looked for it, as a session coming up or a
// virtual display started just before does on a busy machine. The setup waits for it and shows
// the wizard, rather than taking it for no display and asking in a terminal where, started from
// a desktop, nobody can answer.
TEST_F(SetupProgram, WithADisplayStillStartingItWaitsForItAndShowsTheWizard) {
    const int number = FreeDisplayNumber();
    std::optional<XDisplay> display;
    bool shown = false;
    const auto result =
        Run({.input = "yes\n",
             .limit = std::chrono::seconds(60),
             .environment = WizardEnvironment(":" + std::to_string(number), {}),
             .started =
                 [&](pid_t pid) {
                     display.emplace(number);
                     shown = Eventually([&] { return display->ShowsWindowWithIcon(kTitle); });
                     kill(pid, SIGTERM);
                 },
             .startedOnError = "seconds for it to start"});

    EXPECT_TRUE(shown) << "the licence page never showed: " << result.errors
                       << result.output.substr(0, 200);
    EXPECT_EQ(result.exitCode, 2) << result.errors;  // closed on the licence page
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

struct UnusableDisplayCase {
    const char* name;
    const char* display;
    const char* why;

    friend std::ostream& operator<<(std::ostream& out, const UnusableDisplayCase& row) {
        return out << row.name;
    }
};

class UnusableDisplay : public SetupProgram,
                        public ::testing::WithParamInterface<UnusableDisplayCase> {};

// A wizard was asked for and cannot be had: the terminal serves, and why is on standard error at
// once and in the run's log right after its heading, for whoever reads the log later.
TEST_P(UnusableDisplay, LeavesTheSetupInTheTerminalAndSaysWhyThereAndInTheLog) {
    const UnusableDisplayCase& row = GetParam();
    const auto result =
        Run({.input = "yes\n", .environment = {std::string("DISPLAY=") + row.display}});

    // Accepted in the terminal, the run fails at the name as any run of setup.exe does.
    EXPECT_EQ(result.exitCode, 1) << result.errors;
    EXPECT_TRUE(result.output.starts_with(std::string(resources::LicenseText()))) << result.output;
    EXPECT_NE(result.errors.find(std::string("QuarnSetup cannot show its wizard (") + row.why +
                                 "); it works in the terminal instead.\n"),
              std::string::npos)
        << result.errors;
    const auto log = sandbox.LogLines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1], std::string("The wizard could not be shown (") + row.why +
                          "); the setup works in the terminal instead.");
}

INSTANTIATE_TEST_SUITE_P(
    Displays, UnusableDisplay,
    ::testing::Values(
        UnusableDisplayCase{"NoDisplayNumber", "somehost", "DISPLAY somehost names no X display"},
        // Nothing listens on the loopback port of display 9.
        UnusableDisplayCase{"NoServerThere", "127.0.0.1:9",
                            "the X display 127.0.0.1:9 took no connection: refused or broken off"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// Qt picks its platform from QT_QPA_PLATFORM when the program lets it; the setup's root process
// does not, so without an X display the variable leaves the setup in the terminal.
TEST_F(SetupProgram, AQtPlatformWithoutADisplayKeepsItInTheTerminal) {
    const auto result = Run({.input = "no\n", .environment = {"QT_QPA_PLATFORM=offscreen"}});

    EXPECT_EQ(result.exitCode, 2) << result.errors;
    EXPECT_TRUE(result.output.starts_with(std::string(resources::LicenseText()))) << result.output;
}

enum class Plant {
    ProgramFolder,
    PluginPathVariable,
    PlatformPluginPathVariable,
    QtConfBesideProgram
};

struct PluginCase {
    const char* name;
    Plant plant;

    friend std::ostream& operator<<(std::ostream& out, const PluginCase& row) {
        return out << row.name;
    }
};

class WizardPlugins : public SetupProgram, public ::testing::WithParamInterface<PluginCase> {
protected:
    // Harmless plugins where Qt would look for image formats and platform themes below folder;
    // each one leaves a file beside itself if it is ever loaded.
    std::vector<fs::path> PlantMarkers(const fs::path& folder) const {
        std::vector<fs::path> planted;
        for (const auto& [kind, plugin] :
             {std::pair{"imageformats", QUARN_MARKER_IMAGE_FORMAT_PATH},
              std::pair{"platformthemes", QUARN_MARKER_PLATFORM_THEME_PATH}}) {
            fs::create_directories(folder / kind);
            planted.push_back(folder / kind / fs::path(plugin).filename());
            fs::copy_file(plugin, planted.back());
        }
        return planted;
    }

    // Plants the markers as the row says, with what else that takes; the variables to run with.
    std::vector<std::string> PlantAsTheRowSays(std::vector<fs::path>& planted) const {
        const fs::path elsewhere = sandbox.Root() / "elsewhere";
        switch (GetParam().plant) {
            case Plant::ProgramFolder:
                planted = PlantMarkers(sandbox.Root());
                return {};
            case Plant::PluginPathVariable:
                planted = PlantMarkers(elsewhere);
                return {"QT_PLUGIN_PATH=" + elsewhere.string()};
            case Plant::PlatformPluginPathVariable:
                // Qt looks for platform and theme plugins right in that folder.
                planted = PlantMarkers(elsewhere);
                planted.push_back(elsewhere /
                                  fs::path(QUARN_MARKER_PLATFORM_THEME_PATH).filename());
                fs::copy_file(QUARN_MARKER_PLATFORM_THEME_PATH, planted.back());
                return {"QT_QPA_PLATFORM_PLUGIN_PATH=" + elsewhere.string(),
                        "QT_QPA_PLATFORMTHEME=marker"};
            case Plant::QtConfBesideProgram:
                planted = PlantMarkers(elsewhere / "plugins");
                // The system's platforms, so that a Qt that took the folder would still start.
                fs::create_symlink(fs::path(QUARN_SYSTEM_QT_PLUGINS) / "platforms",
                                   elsewhere / "plugins/platforms");
                std::ofstream((sandbox.Root() / "qt.conf").string())
                    << "[Paths]\nPrefix=" << elsewhere.string() << "\nPlugins=plugins\n";
                return {};
        }
        return {};
    }
};

// The wizard runs as root, in a folder anybody may write to (a download folder, /tmp): whatever
// plugin is planted there or named by the environment must never run, not while Qt starts nor
// while the licence page shows its icon.
TEST_P(WizardPlugins, OnlyTheSystemsPluginsEverLoad) {
    fs::permissions(sandbox.Root(), fs::all_all);
    std::vector<fs::path> planted;
    const std::vector<std::string> variables = PlantAsTheRowSays(planted);
    const XDisplay display;
    const auto loaded = [&planted] {
        std::vector<std::string> found;
        for (const fs::path& plugin : planted) {
            if (fs::exists(plugin.string() + ".loaded")) found.push_back(plugin.string());
        }
        return found;
    };

    bool shown = false;
    std::vector<std::string> loadedWhileShown;
    const auto result =
        Run({.input = "yes\n",
             .limit = std::chrono::seconds(60),
             .environment = WizardEnvironment(display, variables),
             .started = [&](pid_t pid) {
                 shown = Eventually([&] { return display.ShowsWindowWithIcon(kTitle); });
                 loadedWhileShown = loaded();
                 kill(pid, SIGTERM);
             }});

    EXPECT_TRUE(shown) << "the licence page never showed: " << result.errors
                       << result.output.substr(0, 200);
    EXPECT_EQ(loadedWhileShown, std::vector<std::string>{});
    EXPECT_EQ(result.exitCode, 2) << result.errors;
    EXPECT_EQ(loaded(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Plants, WizardPlugins,
    ::testing::Values(PluginCase{"ProgramFolder", Plant::ProgramFolder},
                      PluginCase{"PluginPathVariable", Plant::PluginPathVariable},
                      PluginCase{"PlatformPluginPathVariable", Plant::PlatformPluginPathVariable},
                      PluginCase{"QtConfBesideProgram", Plant::QtConfBesideProgram}),
    [](const auto& tested) { return std::string(tested.param.name); });

// The bytes that base64 text stands for.
std::string FromBase64(const std::string& text) {
    std::string bytes(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) return "(not base64)";
    const auto padding = static_cast<std::size_t>(
        std::count(text.end() - std::min<std::size_t>(text.size(), 2), text.end(), '='));
    bytes.resize(static_cast<std::size_t>(length) - padding);
    return bytes;
}

struct FolderCase {
    const char* name;
    std::vector<std::string> arguments;
    bool json;

    friend std::ostream& operator<<(std::ostream& out, const FolderCase& row) {
        return out << row.name;
    }
};

class OddWorkingFolder : public SetupProgram, public ::testing::WithParamInterface<FolderCase> {};

// A current folder whose name is not UTF-8 and holds a terminal control: the JSON outcome gives a
// program the log file's exact path back, and a person reading the terminal sees it escaped.
TEST_P(OddWorkingFolder, NamesTheLogFileSoItCanBeFound) {
    const fs::path folder = sandbox.Root() / "run\xff\x1b[31m";
    fs::create_directories(folder);
    const fs::path log = folder / "QuarnSetup.log";
    const std::string shown = sandbox.Root().string() + "/run\\xff\\x1b[31m/QuarnSetup.log";
    fs::current_path(folder);
    const auto result = Run({.arguments = GetParam().arguments, .input = "yes\n"});
    fs::current_path(sandbox.Root());

    ASSERT_TRUE(fs::exists(log)) << result.output << result.errors;
    if (!GetParam().json) {
        EXPECT_TRUE(result.output.ends_with("\nThe setup did not complete. Read " + shown +
                                            " for what happened.\n"))
            << result.output;
        return;
    }
    std::string last = result.output.substr(0, result.output.size() - 1);
    last = last.substr(last.rfind('\n') + 1);
    const auto outcome = nlohmann::json::parse(last, nullptr, false);
    ASSERT_TRUE(outcome.is_object()) << result.output;
    EXPECT_EQ(outcome.value("type", ""), "outcome");
    EXPECT_EQ(outcome.value("log_file", ""), shown);
    EXPECT_EQ(FromBase64(outcome.value("log_file_base64", "")), log.string());
}

INSTANTIATE_TEST_SUITE_P(
    Runs, OddWorkingFolder,
    ::testing::Values(FolderCase{"Install", {"--accept-license", "--json"}, true},
                      FolderCase{"Uninstall", {"--uninstall", "--yes", "--json"}, true},
                      FolderCase{"InstallInText", {}, false}),
    [](const auto& tested) { return std::string(tested.param.name); });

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
    ::testing::Values(
        ArgumentCase{{"--help"}, 0, "host,<portal address>,<configuration code>.exe", ""},
        ArgumentCase{{"--help"}, 0, "https_proxy", ""},
        ArgumentCase{{"--help"}, 0, "through a symbolic link of another name", ""},
        // Usage errors: one line on standard error, status 4, and nothing done.
        ArgumentCase{{"--quiet"}, 4, "", "QuarnSetup: unknown option --quiet"},
        ArgumentCase{{"--accept-license", "-y"}, 4, "", "unknown option -y"},
        ArgumentCase{{"--json"}, 4, "", "--json needs --accept-license"},
        ArgumentCase{{"--help", "--json"}, 4, "", "--help goes alone"},
        ArgumentCase{{"--status", "--accept-license"}, 4, "", "--status installs nothing"},
        ArgumentCase{{"--help"}, 0, "--uninstall", ""},
        ArgumentCase{
            {"--yes"}, 4, "", "QuarnSetup: --yes confirms a removal, so it goes only with"},
        ArgumentCase{{"--accept-license", "--yes"}, 4, "", "--yes confirms a removal"},
        ArgumentCase{{"--status", "--yes"}, 4, "", "--yes confirms a removal"},
        ArgumentCase{
            {"--uninstall", "--status"}, 4, "", "--uninstall and --status do not go together"},
        ArgumentCase{{"--uninstall", "--accept-license"}, 4, "", "--uninstall installs nothing"},
        // No question can be answered in JSON lines.
        ArgumentCase{{"--uninstall", "--json"}, 4, "", "--json with --uninstall needs --yes"},
        ArgumentCase{{"--uninstall", "--yes", "--help"}, 4, "", "--help goes alone"},
        ArgumentCase{{"--uninstall", "--unknown"}, 4, "", "unknown option --unknown"},
        ArgumentCase{{"--help"}, 0, "--plan", ""},
        ArgumentCase{{"--plan", "--status"}, 4, "", "--plan and --status do not go together"},
        ArgumentCase{{"--uninstall", "--plan"}, 4, "", "--plan and --uninstall do not go together"},
        ArgumentCase{
            {"--plan", "--yes"}, 4, "", "--yes confirms a removal, and --plan removes nothing"},
        ArgumentCase{{"--plan", "--json", "--yes"}, 4, "", "--plan removes nothing"},
        ArgumentCase{{"--plan", "--help"}, 4, "", "--help goes alone"},
        // Nothing installed: says so, and 1 for a script to install on.
        ArgumentCase{{"--status"}, 1, "No Quarn Remote Control product is installed", ""},
        ArgumentCase{{"--status", "--json"}, 1, R"("installed":[]})", ""},
        ArgumentCase{{"--help"}, 0, "--wait-lock SECONDS", ""},
        ArgumentCase{{"--help"}, 0, "5 cancelled", ""},
        ArgumentCase{{"--version", "--json"}, 4, "", "QuarnSetup: --version goes alone."},
        ArgumentCase{{"--accept-license", "--version"}, 4, "", "--version goes alone"},
        ArgumentCase{{"--help", "--version"}, 4, "", "--help goes alone"},
        ArgumentCase{{"--help", "--log", "x"}, 4, "", "--help goes alone"},
        ArgumentCase{{"--log"}, 4, "", "QuarnSetup: --log needs a value."},
        ArgumentCase{{"--log="}, 4, "", "--log needs a file name."},
        ArgumentCase{{"--log", "a", "--log=b"}, 4, "", "--log is given more than once."},
        ArgumentCase{{"--status", "--log", "x"}, 4, "", "--status writes no log"},
        ArgumentCase{{"--wait-lock"}, 4, "", "--wait-lock needs a value."},
        ArgumentCase{
            {"--wait-lock", "86401"}, 4, "", "whole seconds from 0 to 86400, not \"86401\""},
        ArgumentCase{{"--wait-lock=-1"}, 4, "", "not \"-1\""},
        ArgumentCase{{"--wait-lock", "1.5"}, 4, "", "not \"1.5\""},
        ArgumentCase{{"--wait-lock", "5s"}, 4, "", "not \"5s\""},
        ArgumentCase{{"--wait-lock", ""}, 4, "", "not \"\""},
        ArgumentCase{{"--wait-lock", "99999999999"}, 4, "", "not \"99999999999\""},
        ArgumentCase{{"--wait-lock", "1", "--wait-lock", "2"},
                     4,
                     "",
                     "--wait-lock is given more than once."},
        ArgumentCase{{"--status", "--wait-lock", "5"}, 4, "", "waits for no other setup"},
        // A value that looks like an option is still the value it is asked for.
        ArgumentCase{{"--wait-lock", "--json"}, 4, "", "not \"--json\""},
        ArgumentCase{{"--uninstall", "--yes", "--wait-lock", "x"},
                     4,
                     "",
                     "--wait-lock takes whole seconds"}));

TEST_F(SetupProgram, VersionIsTheUtilitysOwnAndGoesAlone) {
    const auto result = Run({.arguments = {"--version"}, .closeInput = false});

    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "QuarnSetup " + std::string(resources::SetupVersion()) + "\n");
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// Whether a process has a handler of its own for SIGTERM: the setup has one while it waits.
bool CatchesTerminate(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (!line.starts_with("SigCgt:")) continue;
        const unsigned long long caught = std::stoull(line.substr(7), nullptr, 16);
        return (caught & (1ull << (SIGTERM - 1))) != 0;
    }
    return false;
}

const char* const kWaiting =
    "Another Quarn Remote Control setup is running on this machine; waiting up to 60 seconds for "
    "it to finish.\n";

// Told to wait, a second setup waits for the first to end, then goes on as if it had been alone.
TEST_F(SetupProgram, WaitsForTheOtherSetupAndGoesOnOnceItEnds) {
    auto first = std::make_unique<platform::LinuxInstanceLock>();
    ASSERT_EQ(first->TryAcquire(), platform::InstanceLockResult::Acquired);

    const auto result =
        Run({.arguments = {"--wait-lock", "60"}, .input = "no\n", .started = [&](pid_t pid) {
                 EXPECT_TRUE(Eventually([&] { return CatchesTerminate(pid); }));
                 first.reset();
             }});

    EXPECT_EQ(result.exitCode, 2) << result.errors;  // on to the licence, which the input declines
    EXPECT_EQ(result.errors, kWaiting);
    EXPECT_TRUE(result.output.starts_with(std::string(resources::LicenseText()))) << result.output;
}

TEST_F(SetupProgram, AWaitThatRunsOutLeavesWithThree) {
    platform::LinuxInstanceLock first;
    ASSERT_EQ(first.TryAcquire(), platform::InstanceLockResult::Acquired);

    for (const auto& arguments :
         {std::vector<std::string>{"--wait-lock", "1"},
          std::vector<std::string>{"--uninstall", "--yes", "--wait-lock=1"}}) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        const auto result = Run({.arguments = arguments, .closeInput = false});

        EXPECT_EQ(result.exitCode, 3);
        EXPECT_EQ(result.errors,
                  "Another Quarn Remote Control setup is running on this machine; waiting up to 1 "
                  "seconds for it "
                  "to finish.\nAnother Quarn Remote Control setup is still running on this "
                  "machine; the wait for "
                  "it is over.\n");
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    }
}

// A cancel while it waits ends the wait as a cancel, not as the signal's default end.
TEST_F(SetupProgram, ACancelWhileWaitingEndsTheWaitWithFive) {
    platform::LinuxInstanceLock first;
    ASSERT_EQ(first.TryAcquire(), platform::InstanceLockResult::Acquired);

    const auto result = Run({.arguments = {"--accept-license", "--json", "--wait-lock", "60"},
                             .started = [](pid_t pid) {
                                 EXPECT_TRUE(Eventually([&] { return CatchesTerminate(pid); }));
                                 kill(pid, SIGTERM);
                             }});

    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 5);
    EXPECT_EQ(result.errors, std::string(kWaiting) +
                                 "The wait for the other setup was cancelled; nothing was done.\n");
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

struct ProcCase {
    const char* name;
    std::vector<std::string> arguments;
    bool json;
    int exitCode;
    const char* what;  // "setup" or "removal"

    friend std::ostream& operator<<(std::ostream& out, const ProcCase& row) {
        return out << row.name;
    }
};

class RunFromProc : public SetupProgram, public ::testing::WithParamInterface<ProcCase> {
protected:
    fs::path MachineLog() const { return sandbox.Machine() / "var/log/quarn-setup/QuarnSetup.log"; }

    ChildResult RunInProc() const {
        fs::current_path("/proc");
        auto result = Run({.arguments = GetParam().arguments, .input = "yes\n"});
        fs::current_path(sandbox.Root());
        return result;
    }
};

// The last JSON line of output.
nlohmann::json LastJson(const std::string& output) {
    std::string last = output.substr(0, output.size() - std::min<std::size_t>(output.size(), 1));
    return nlohmann::json::parse(last.substr(last.rfind('\n') + 1), nullptr, false);
}

// From a directory that takes no file, the log goes to the machine's log folder: the run says so
// first, and its outcome names the file it really wrote.
TEST_P(RunFromProc, WritesTheLogToTheMachineLogFolderAndSaysWhere) {
    const auto result = RunInProc();

    EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.output << result.errors;
    const auto log = ReadFile(MachineLog());
    EXPECT_TRUE(log.starts_with("QuarnSetup " + std::string(resources::SetupVersion()) + ", "))
        << log;
    const std::string notice = "The log cannot be written in /proc (";
    EXPECT_NE(log.find("\r\n" + notice), std::string::npos) << log;
    EXPECT_NE(result.output.find(notice), std::string::npos) << result.output;
    if (!GetParam().json) {
        EXPECT_TRUE(result.output.ends_with("\nThe " + std::string(GetParam().what) +
                                            " did not complete. Read " + MachineLog().string() +
                                            " for what happened.\n"))
            << result.output;
        return;
    }
    const auto outcome = LastJson(result.output);
    ASSERT_TRUE(outcome.is_object()) << result.output;
    EXPECT_EQ(outcome.value("log_file", ""), MachineLog().string());
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RunFromProc,
    ::testing::Values(ProcCase{"Install", {"--accept-license", "--json"}, true, 1, "setup"},
                      ProcCase{"InstallInText", {}, false, 1, "setup"},
                      ProcCase{
                          "Uninstall", {"--uninstall", "--yes", "--json"}, true, 0, "removal"}),
    [](const auto& tested) { return std::string(tested.param.name); });

struct NowhereCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* said;

    friend std::ostream& operator<<(std::ostream& out, const NowhereCase& row) {
        return out << row.name;
    }
};

class NowhereForTheLog : public SetupProgram, public ::testing::WithParamInterface<NowhereCase> {};

// Where even the machine's log folder cannot take the log, nothing is done: a run nobody could
// follow afterwards does not start.
TEST_P(NowhereForTheLog, NothingStarts) {
    fs::create_directories(sandbox.Machine() / "var/log");
    std::ofstream((sandbox.Machine() / "var/log/quarn-setup").string())
        << "a file in the folder's place";
    fs::current_path("/proc");
    const auto result = Run({.arguments = GetParam().arguments});
    fs::current_path(sandbox.Root());

    EXPECT_EQ(result.exitCode, 1) << result.output << result.errors;
    EXPECT_NE(result.output.find("The log can be written neither in /proc ("), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find(GetParam().said), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("Initializing..."), std::string::npos) << result.output;
    const auto outcome = LastJson(result.output);
    ASSERT_TRUE(outcome.is_object()) << result.output;
    EXPECT_EQ(outcome.value("log_file", "?"), "");
    EXPECT_EQ(outcome.value("succeeded", true), false);
    EXPECT_TRUE(fs::is_empty(sandbox.Temp()));
}

INSTANTIATE_TEST_SUITE_P(Runs, NowhereForTheLog,
                         ::testing::Values(NowhereCase{"Install",
                                                       {"--accept-license", "--json"},
                                                       "The setup does not run without its log."},
                                           NowhereCase{
                                               "Uninstall",
                                               {"--uninstall", "--yes", "--json"},
                                               "The removal does not run without its log."}),
                         [](const auto& tested) { return std::string(tested.param.name); });

// Each run appends itself to the --log file, after a line that says when, what and for which side.
TEST_F(SetupProgram, LogCopyGetsEveryRunAfterItsHeading) {
    const fs::path copy = sandbox.Root() / "copy.log";
    for (int run = 0; run < 2; ++run) {
        const auto result = Run({.arguments = {"--accept-license", "--log", copy.string()}});
        EXPECT_EQ(result.exitCode, 1) << result.errors;
    }
    const auto removal = Run({.arguments = {"--uninstall", "--yes", "--log=" + copy.string()}});
    EXPECT_EQ(removal.exitCode, 0) << removal.errors;

    const std::string heading = "QuarnSetup " + std::string(resources::SetupVersion()) + ", ";
    const std::string utc = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z";
    const std::string run = heading + "install, side other, started " + utc +
                            "\r\nInitializing...\r\n(.*\r\n)*?Clean up [.]{3}\r\n";
    const std::string uninstall =
        heading + "uninstall, side other, started " + utc +
        "\r\nNo Quarn Remote Control product is installed on this machine; nothing to "
        "remove[.]\r\n";
    const std::string text = ReadFile(copy);
    EXPECT_TRUE(std::regex_match(text, std::regex(run + run + uninstall))) << text;
    EXPECT_EQ(fs::status(copy).permissions(), fs::owner_read | fs::owner_write);
    // The run's own log is still each run's alone.
    EXPECT_TRUE(std::regex_match(sandbox.LogFile(), std::regex(uninstall))) << sandbox.LogFile();
}

// A link planted where --log points is refused before anything is done, and what it leads to is
// left alone.
TEST_F(SetupProgram, ALogCopyThatIsALinkIsRefusedBeforeAnythingIsDone) {
    const fs::path victim = sandbox.Root() / "victim";
    std::ofstream(victim.string()) << "keep\n";
    const fs::path link = sandbox.Root() / "copy.log";
    fs::create_symlink(victim, link);

    const auto result = Run({.arguments = {"--accept-license", "--json", "--log", link.string()}});

    EXPECT_EQ(result.exitCode, 4);
    EXPECT_EQ(result.errors,
              "QuarnSetup: --log " + link.string() + " cannot be used: it is a symbolic link.\n");
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(ReadFile(victim), "keep\n");
    EXPECT_FALSE(fs::exists(sandbox.Root() / "QuarnSetup.log"));
}

struct PlanCase {
    std::vector<std::string> arguments;
    bool json;

    friend std::ostream& operator<<(std::ostream& out, const PlanCase& row) {
        for (const auto& argument : row.arguments) out << argument << ' ';
        return out;
    }
};

class PlanArguments : public SetupProgram, public ::testing::WithParamInterface<PlanCase> {};

// A plan installs nothing, so it asks for no licence and --json needs nothing more with it. Under
// a name without a side it stops at the configuration, as a run would, in a log of its own.
TEST_P(PlanArguments, NeedNoLicenceAndKeepTheirOwnLog) {
    const auto& row = GetParam();

    const auto result = Run({.arguments = row.arguments});

    EXPECT_EQ(result.exitCode, 1) << result.output << result.errors;
    EXPECT_EQ(result.output.find("LICENSE AGREEMENT"), std::string::npos) << result.output;
    const std::string log = (sandbox.Root() / "QuarnSetup-plan.log").string();
    if (row.json) {
        const auto outcome = nlohmann::json::parse(
            result.output.substr(result.output.rfind('\n', result.output.size() - 2) + 1));
        EXPECT_EQ(outcome["action"], "plan");
        EXPECT_EQ(outcome["exit_status"], 1);
        EXPECT_EQ(outcome["step"], "get_configuration");
        EXPECT_EQ(outcome["log_file"], log);
    } else {
        EXPECT_NE(
            result.output.find("A run would not go ahead: it would stop at step get_configuration"),
            std::string::npos)
            << result.output;
        EXPECT_TRUE(result.output.ends_with("Read " + log + " for what happened.\n"))
            << result.output;
    }
    EXPECT_EQ(Leftovers(), std::vector<std::string>{"QuarnSetup-plan.log"});
    EXPECT_TRUE(fs::is_empty(sandbox.Temp()));
}

INSTANTIATE_TEST_SUITE_P(Arguments, PlanArguments,
                         ::testing::Values(PlanCase{{"--plan", "--json"}, true},
                                           PlanCase{{"--json", "--plan", "--accept-license"}, true},
                                           PlanCase{{"--plan"}, false}));

}  // namespace
