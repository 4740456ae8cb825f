#include "engine/package_installer_observer.h"

#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/page_messages.h"
#include "support/logged_run.h"
#include "support/recording_target.h"
#include "support/sandbox.h"
#include "support/this_machine.h"

using namespace engine;

namespace {

// What the installer tells, as the engine's observer takes it in a setup run.
class EngineObserver : public ::testing::Test {
protected:
    // The bar messages posted so far, as (id, wParam as signed, lParam).
    std::vector<std::vector<std::int64_t>> Bar() const {
        std::vector<std::vector<std::int64_t>> bar;
        for (const auto& message : page->Messages()) {
            if (message.id == WM_SETUP_TEXT) continue;
            bar.push_back({message.id, static_cast<std::int32_t>(message.wParam), message.lParam});
        }
        return bar;
    }

    Sandbox sandbox;
    std::shared_ptr<RecordingTarget> page = std::make_shared<RecordingTarget>();
    RunContext run = LoggedRun(page, ThisMachine());
    PackageInstallerObserver observer{run};
};

constexpr std::int64_t kRange = WM_SETUP_RANGE;
constexpr std::int64_t kPosition = WM_SETUP_POSITION;
constexpr std::int64_t kStep = WM_SETUP_STEP;
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

TEST_F(EngineObserver, PhasesAndAdvancesMoveTheBar) {
    EXPECT_TRUE(observer.Advanced(50));  // before any phase: nothing moves
    observer.PhaseBegins(1000, false, true);
    observer.Advanced(100);
    observer.Advanced(100);
    observer.ActionStep(25);
    observer.KeepGoing();
    // The previous phase ran the script: the new phase starts at its end.
    observer.PhaseBegins(500, true, false);
    observer.Advanced(100);
    observer.ActionStep(25);

    EXPECT_EQ(Bar(), (std::vector<std::vector<std::int64_t>>{{kRange, 0, 1000},
                                                             {kPosition, 0, 0},
                                                             {kPosition, 100, 0},
                                                             {kPosition, 200, 0},
                                                             {kStep, 25, 0},
                                                             {kRange, 0, 500},
                                                             {kPosition, 500, 0},
                                                             {kPosition, 400, 0},
                                                             {kStep, -25, 0}}));
}

// Each run keeps its own bookkeeping: a phase another run began moves nothing here.
TEST_F(EngineObserver, ProgressOfAnotherRunIsNotCarriedOver) {
    observer.PhaseBegins(1000, false, true);
    const auto otherPage = std::make_shared<RecordingTarget>();
    RunContext other = LoggedRun(otherPage, ThisMachine());
    PackageInstallerObserver otherObserver(other);

    EXPECT_TRUE(otherObserver.Advanced(100));

    EXPECT_TRUE(otherPage->Messages().empty());
}

// Counts whose sums or negations leave the 32-bit range stop at its ends instead of wrapping.
TEST_F(EngineObserver, PositionsBeyondTheIntegerRangeStopAtItsEnds) {
    observer.PhaseBegins(1000, false, false);
    observer.Advanced(2000000000);
    observer.Advanced(2000000000);
    observer.PhaseBegins(kMin, true, false);
    observer.Advanced(5);
    observer.ActionStep(kMin);

    EXPECT_EQ(Bar(), (std::vector<std::vector<std::int64_t>>{{kRange, 0, 1000},
                                                             {kPosition, 0, 0},
                                                             {kPosition, 2000000000, 0},
                                                             {kPosition, 2147483647, 0},
                                                             {kRange, 0, kMin},
                                                             {kPosition, kMin, 0},
                                                             {kPosition, kMin, 0},
                                                             {kStep, 2147483647, 0}}));
}

// A cancel reaches the installer as the answer to its next progress call, whichever it is; the bar
// still follows what the installer does until it has rolled back.
TEST_F(EngineObserver, StopAnswersEveryProgressCallWithNo) {
    EXPECT_TRUE(observer.KeepGoing());
    run.stop = true;

    EXPECT_FALSE(observer.PhaseBegins(10, false, false));
    EXPECT_FALSE(observer.ActionStep(1));
    EXPECT_FALSE(observer.Advanced(1));
    EXPECT_FALSE(observer.KeepGoing());
    EXPECT_EQ(Bar().size(), 4u);
}

// A removal outside a run answers to its own flag and keeps its own bar.
TEST(RemovalObserver, StopAnswersProgressAndTheBarMoves) {
    Sandbox sandbox;
    RecordingTarget page;
    std::atomic<bool> stop{false};
    PackageInstallerObserver observer(page, stop);

    EXPECT_TRUE(observer.PhaseBegins(4, false, false));
    EXPECT_TRUE(observer.Advanced(1));
    stop = true;
    EXPECT_FALSE(observer.Advanced(1));

    EXPECT_EQ(page.Messages().size(), 4u);
}

struct ProductCase {
    const char* name;
    std::optional<std::string> folder;
    std::optional<std::string> overwrite;
    std::string installFolder;
    std::vector<std::string> fileLines;
    std::vector<std::string> pageLines;
};

// Names the case in test listings, which would otherwise show its bytes.
void PrintTo(const ProductCase& value, std::ostream* out) {
    *out << value.name;
}

class ResolvedProduct : public EngineObserver, public ::testing::WithParamInterface<ProductCase> {};

TEST_P(ResolvedProduct, IsKeptForTheLaterStepsAndLogged) {
    const auto& row = GetParam();

    observer.ProductResolved({"{A}", "{B}", "Quarn Host", "1.2.3", row.folder, row.overwrite});

    EXPECT_EQ(run.installFolder, row.installFolder);
    EXPECT_EQ(run.installedProduct, "{A}");
    EXPECT_EQ(run.installedUpgradeCode, "{B}");
    EXPECT_EQ(run.productName, "Quarn Host");
    EXPECT_EQ(run.productVersion, "1.2.3");
    EXPECT_EQ(sandbox.LogLines(), row.fileLines);
    EXPECT_EQ(page->Texts(WM_SETUP_TEXT), row.pageLines);
}

const char* const kWarning =
    "The destination folder already contains an existing program that cannot be overwritten.\n";

INSTANTIATE_TEST_SUITE_P(
    Products, ResolvedProduct,
    ::testing::Values(
        ProductCase{
            "Folder", "/opt/quarn/host", {}, "/opt/quarn/host", {"Folder: /opt/quarn/host"}, {}},
        ProductCase{
            "FolderWithSpace", "/opt/my host/", {}, "/opt/my host/", {"Folder: /opt/my host/"}, {}},
        ProductCase{"Nothing", {}, {}, "", {}, {}},
        ProductCase{"OverwriteSet", {}, "1", "", {"Overwrite: 1"}, {kWarning}},
        ProductCase{"OverwriteNotSet", {}, "0", "", {"Overwrite: 0"}, {}},
        ProductCase{"OverwriteOther", {}, "10", "", {"Overwrite: 10"}, {}},
        // The overwrite flag comes first, as the installer's properties always came by name.
        ProductCase{"Both",
                    "/opt/quarn/host",
                    "1",
                    "/opt/quarn/host",
                    {"Overwrite: 1", "Folder: /opt/quarn/host"},
                    {kWarning}}),
    [](const auto& test) { return test.param.name; });

// The ended program's file name is the package's to choose: the log shows it escaped.
TEST_F(EngineObserver, LogsEndedProgramsEscapedAndWarnings) {
    observer.ProgramEnded({"42", "/opt/quarn/host/bin/run\n\x1b[2J", "ended"});
    observer.Warning("the package is not signed");

    EXPECT_EQ(
        sandbox.LogLines(),
        (std::vector<std::string>{"Ending program 42 (/opt/quarn/host/bin/run\\n\\x1b[2J): ended",
                                  "DoInstall() warning: the package is not signed"}));
    EXPECT_TRUE(page->Messages().empty());
}

}  // namespace
