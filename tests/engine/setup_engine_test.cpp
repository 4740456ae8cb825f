/*
 * Tests SetupEngine and its steps against a sandbox, a recording page and a KernelWith whose
 * executablePath and uniquePath callables a test replaces before building the platform. Some tests
 * run the whole engine through Start and wait for WM_SETUP_FINISHED. Others call InitializeStep
 * and CleanUpStep directly on a RunContext from LoggedRun. Each test checks the log file's lines,
 * the page's texts and, through ExpectRunEnded, how the run's messages close. The last test checks
 * StallLimitSeconds against attendance and settings.
 */
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include "engine/clean_up_step.h"
#include "engine/initialize_step.h"
#include "engine/page_messages.h"
#include "engine/setup_engine.h"
#include "engine/stall_limit.h"
#include "support/kernel_with.h"
#include "support/logged_run.h"
#include "support/recording_target.h"
#include "support/sandbox.h"
#include "support/without_file_override.h"

using namespace engine;
using namespace portal;

namespace fs = boost::filesystem;

namespace {

// An ASSERT here ends only this helper, not the calling test.
void WriteFile(const fs::path& path) {
    std::ofstream(path.string()) << "content";
    ASSERT_TRUE(fs::exists(path));
}

class SetupEngineTest : public ::testing::Test {
protected:
    // Builds the platform from kernel at this call, so a test replaces kernel members first.
    std::unique_ptr<SetupEngine> MakeEngine() {
        return std::make_unique<SetupEngine>(page, PlatformWith(kernel));
    }

    // Starts a run and waits for its end-of-run message.
    void RunToEnd(SetupEngine& engine) {
        engine.Start();
        ASSERT_TRUE(page->WaitFor(WM_SETUP_FINISHED));
    }

    std::vector<std::string> FileLines() const { return sandbox.LogLines(); }

    // The end of every run: the bar put back to its start, at most a closing line, then the
    // end-of-run message, last.
    void ExpectRunEnded() const {
        auto messages = page->Messages();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().id, WM_SETUP_FINISHED);
        messages.pop_back();
        while (!messages.empty() && messages.back().id == WM_SETUP_TEXT) messages.pop_back();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().id, WM_SETUP_TRANSFER);
        EXPECT_EQ(messages.back().wParam, 0u);
        EXPECT_EQ(messages.back().lParam, 0);
    }

    // True when no folder or file is left in the sandbox's temp folder.
    bool TempIsEmpty() const { return fs::is_empty(sandbox.Temp()); }

    Sandbox sandbox;
    std::shared_ptr<RecordingTarget> page = std::make_shared<RecordingTarget>();
    std::shared_ptr<KernelWith> kernel = std::make_shared<KernelWith>();
};

TEST_F(SetupEngineTest, InitializeNamesTheInstallerAfterTheExecutableAndMakesItsWorkFolder) {
    RunContext run = LoggedRun(page, PlatformWith(kernel));

    ASSERT_EQ(InitializeStep(run).code, 0);

    // The test executable is named engine_tests, and its name becomes the installer's.
    EXPECT_EQ(run.setupFileName.name, "engine_tests");
    // Four groups of four hex digits under the temp folder, with a trailing slash.
    const std::regex form(sandbox.Temp().string() +
                          "/[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}/");
    EXPECT_TRUE(std::regex_match(run.workFolder, form)) << run.workFolder;
    EXPECT_TRUE(fs::is_directory(run.workFolder));
    // The log file gets the full folder path, while the page gets only the shorter text.
    EXPECT_EQ(FileLines(), (std::vector<std::string>{
                               "Initializing...", "Creating temporary folder: " + run.workFolder}));
    EXPECT_EQ(page->Texts(WM_SETUP_TEXT),
              (std::vector<std::string>{"Initializing...\n", "Creating temporary folder...\n"}));
}

TEST_F(SetupEngineTest, RunStopsAtTheFirstFailingStepAndEndsThroughCleanUp) {
    auto engine = MakeEngine();
    RunToEnd(*engine);

    // The test program's own name is no setup file name.
    const auto lines = FileLines();
    // Six lines: after getting the configuration starts, ParseName rejects the program's name, the
    // step fails, and clean up runs.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Initializing...");
    EXPECT_TRUE(lines[1].starts_with("Creating temporary folder: " + sandbox.Temp().string()));
    EXPECT_EQ(lines[2], "Getting configuration...");
    EXPECT_EQ(lines[3], "ParseName error");
    EXPECT_EQ(lines[4], "Failed");
    EXPECT_EQ(lines[5], "Clean up ...");
    ExpectRunEnded();
    EXPECT_TRUE(TempIsEmpty());
}

TEST_F(SetupEngineTest, ExecutablePathBeyondThePathLimitEndsTheRunSilently) {
    // With no executable path, Initialize ends with no error line and the run goes straight to
    // clean up.
    kernel->executablePath = [] { return std::nullopt; };
    auto engine = MakeEngine();
    RunToEnd(*engine);

    EXPECT_EQ(FileLines(), (std::vector<std::string>{"Initializing...", "Clean up ..."}));
    EXPECT_EQ(page->Texts(WM_SETUP_TEXT), std::vector<std::string>{"Initializing...\n"});
    ExpectRunEnded();
}

TEST_F(SetupEngineTest, WorkFolderNameThatIsTakenFailsAndLeavesThatFolderAlone) {
    // Every unique name is "taken", a folder that already holds another file.
    kernel->uniquePath = [](const fs::path&) { return fs::path("taken"); };
    ASSERT_TRUE(fs::create_directory(sandbox.Temp() / "taken"));
    WriteFile(sandbox.Temp() / "taken" / "someone-elses.txt");
    RunContext run = LoggedRun(page, PlatformWith(kernel));

    // Initialize fails with -2, and CleanUpStep must still succeed while leaving alone the folder
    // it did not make.
    EXPECT_EQ(InitializeStep(run).code, -2);
    EXPECT_EQ(CleanUpStep(run).code, 0);

    const auto lines = FileLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "Failed");
    EXPECT_EQ(page->Texts(WM_SETUP_TEXT),
              (std::vector<std::string>{"Initializing...\n", "Creating temporary folder...\n",
                                        "Failed\n"}));
    EXPECT_TRUE(fs::exists(sandbox.Temp() / "taken" / "someone-elses.txt"));
    ExpectRunEnded();
}

TEST_F(SetupEngineTest, RandomSourceFailureEndsTheRunAsAFailedStep) {
    // The thrown filesystem_error is caught and logged with its message, which starts with the
    // operation name unique_path.
    kernel->uniquePath = [](const fs::path& model) -> fs::path {
        throw fs::filesystem_error(
            "unique_path", model,
            boost::system::errc::make_error_code(boost::system::errc::io_error));
    };
    auto engine = MakeEngine();
    RunToEnd(*engine);

    const auto lines = FileLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Initializing...");
    EXPECT_TRUE(lines[1].starts_with("Initialize() stopped by an error: unique_path")) << lines[1];
    EXPECT_EQ(lines[2], "Failed");
    EXPECT_EQ(lines[3], "Clean up ...");
    ExpectRunEnded();
}

TEST_F(SetupEngineTest, CleanUpRemovesTheWorkFolderWithEverythingInIt) {
    RunContext run = LoggedRun(page, PlatformWith(kernel));
    ASSERT_EQ(InitializeStep(run).code, 0);
    const fs::path folder = run.workFolder;
    // Files at two depths check that removal goes through nested folders.
    WriteFile(folder / "msi");
    ASSERT_TRUE(fs::create_directory(folder / "nested"));
    WriteFile(folder / "nested" / "mst");

    EXPECT_EQ(CleanUpStep(run).code, 0);

    EXPECT_FALSE(fs::exists(folder));
    EXPECT_TRUE(TempIsEmpty());
    ExpectRunEnded();
}

TEST_F(SetupEngineTest, CleanUpLeavesWhatCannotBeRemovedAndStillEndsTheRun) {
    RunContext run = LoggedRun(page, PlatformWith(kernel));
    ASSERT_EQ(InitializeStep(run).code, 0);
    const fs::path locked = fs::path(run.workFolder) / "locked";
    ASSERT_TRUE(fs::create_directory(locked));
    WriteFile(locked / "held");
    // 0555 keeps the entries of locked from being removed, so clean up must fail on held and still
    // return 0.
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);

    {
        const WithoutFileOverride withoutOverride;
        EXPECT_EQ(CleanUpStep(run).code, 0);
    }

    EXPECT_TRUE(fs::exists(locked / "held"));
    ExpectRunEnded();
    // The failure is logged as the last line of the log file.
    EXPECT_TRUE(
        FileLines().back().starts_with("Could not remove temporary folder " + run.workFolder));
    // Write access comes back so the sandbox can remove the folder afterwards.
    ASSERT_EQ(chmod(locked.c_str(), 0755), 0);
}

struct HintCase {
    Side side;
    bool hint;

    friend std::ostream& operator<<(std::ostream& out, const HintCase& row) {
        // Prints the side as its number in test names and failures.
        return out << "kind " << static_cast<int>(row.side);
    }
};

class CleanUpHint : public SetupEngineTest, public ::testing::WithParamInterface<HintCase> {};

TEST_P(CleanUpHint, OnlyAHostRunIsToldToClickFinish) {
    RunContext run = LoggedRun(page, PlatformWith(kernel));
    // Set after LoggedRun and with no Initialize, so there is no work folder and the log holds
    // only the clean-up line.
    run.side = GetParam().side;

    EXPECT_EQ(CleanUpStep(run).code, 0);

    const auto expected =
        GetParam().hint
            ? std::vector<
                  std::string>{"You can now close the installer by clicking the Finish button.\n"}
            : std::vector<std::string>{};
    EXPECT_EQ(page->Texts(WM_SETUP_TEXT), expected);
    EXPECT_EQ(FileLines(), std::vector<std::string>{"Clean up ..."});
    ExpectRunEnded();
}

INSTANTIATE_TEST_SUITE_P(Kinds, CleanUpHint,
                         ::testing::Values(HintCase{Side::Host, true}, HintCase{Side::Guest, false},
                                           HintCase{Side::Other, false}));

TEST_F(SetupEngineTest, CancelTwiceSaysCancellingOnce) {
    auto engine = MakeEngine();
    // Both calls return true, yet only the first posts a text and nothing reaches the log file.
    EXPECT_TRUE(engine->Cancel());
    EXPECT_TRUE(engine->Cancel());

    EXPECT_EQ(page->Texts(WM_SETUP_TEXT), std::vector<std::string>{"Cancelling...\n"});
    EXPECT_EQ(sandbox.LogFile(), "");
}

TEST_F(SetupEngineTest, CancelledRunStillEndsThroughCleanUp) {
    auto engine = MakeEngine();
    // A Cancel before Start still leads to clean up and an empty temp folder.
    engine->Cancel();
    RunToEnd(*engine);

    ExpectRunEnded();
    EXPECT_TRUE(TempIsEmpty());
}

TEST_F(SetupEngineTest, DestroyingTheEngineWaitsForItsRun) {
    {
        auto engine = MakeEngine();
        // Leaving the block destroys the engine, which waits for its run, so the messages are
        // complete right after.
        engine->Start();
    }
    ExpectRunEnded();
    EXPECT_TRUE(TempIsEmpty());
}

}  // namespace

namespace {

// Nobody can cancel a run whose licence was accepted beforehand, so it gets a limit by default; the
// wizard's user keeps their Cancel and no limit, unless the machine sets one for every run.
TEST(StallLimit, FollowsSetupConfThenWhoWatches) {
    platform::SetupConfiguration limited;
    limited.transferStallSeconds = 45;
    struct Case {
        Attendance attendance;
        std::optional<platform::SetupConfiguration> settings;
        long seconds;
    };
    // For example, Watched with limited gives 45, since a configured limit wins over either
    // default; otherwise Unattended gives 300 and Watched gives 0.
    for (const Case& c :
         {Case{Attendance::Unattended, platform::SetupConfiguration{}, 300},
          Case{Attendance::Watched, platform::SetupConfiguration{}, 0},
          Case{Attendance::Unattended, limited, 45}, Case{Attendance::Watched, limited, 45},
          // A file that cannot be read fails the installation itself; until then, the defaults.
          Case{Attendance::Unattended, std::nullopt, 300},
          Case{Attendance::Watched, std::nullopt, 0}}) {
        EXPECT_EQ(StallLimitSeconds(c.attendance, c.settings), c.seconds);
    }
}

}  // namespace
