#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/installer_ui_handler.h"
#include "engine/page_messages.h"
#include "engine/setup_engine.h"
#include "install/install_progress.h"
#include "support/recording_target.h"
#include "support/sandbox.h"
#include "support/setup_engine_test_peer.h"

namespace {

struct FieldsCase {
    const char* text;
    bool accepted;
    std::vector<std::int32_t> fields;  // after the text, starting from {9, 9, 9, 9}

    friend std::ostream& operator<<(std::ostream& out, const FieldsCase& row) {
        return out << '"' << row.text << '"';
    }
};

class ProgressFields : public ::testing::TestWithParam<FieldsCase> {};

TEST_P(ProgressFields, AreReadUpToWhereTheTypeNeedsThem) {
    InstallProgressState state{{9, 9, 9, 9}};

    EXPECT_EQ(ParseProgressFields(GetParam().text, state), GetParam().accepted);

    const std::int32_t* fields = state.fields;
    EXPECT_EQ(std::vector<std::int32_t>(fields, fields + 4), GetParam().fields);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ProgressFields,
    ::testing::Values(FieldsCase{"1: 0 2: 1000 3: 0 4: 1", true, {0, 1000, 0, 1}},
                      FieldsCase{"1: 2 2: 100", true, {2, 100, 9, 9}},
                      // A report ends at its field 2; what follows is not read.
                      FieldsCase{"1: 2 2: 100 3: 7", true, {2, 100, 9, 9}},
                      FieldsCase{"1: 1 2: 50 3: 1 4: 5", true, {1, 50, 1, 9}},
                      FieldsCase{"1: 0 2: -5 3: 1 4: 0", true, {0, -5, 1, 0}},
                      FieldsCase{"1: 0 2: 12abc 3: 0", true, {0, 12, 0, 9}},
                      FieldsCase{"1: 0 ", true, {0, 9, 9, 9}}, FieldsCase{"4", true, {9, 9, 9, 0}},
                      FieldsCase{"", false, {9, 9, 9, 9}}, FieldsCase{"1: x", false, {9, 9, 9, 9}},
                      FieldsCase{"1:", false, {9, 9, 9, 9}},
                      FieldsCase{"5: 3", false, {9, 9, 9, 9}},
                      // What was read before the bad field stays.
                      FieldsCase{"1: 0 2: 10 9: 1", false, {0, 10, 9, 9}}));

// The installer's messages as the engine's handler takes them.
class InstallerMessages : public ::testing::Test {
protected:
    int Progress(const char* text) {
        return InstallerUiHandler(&engine, platform::INSTALLMESSAGE_PROGRESS, text);
    }
    int Information(const char* text) {
        return InstallerUiHandler(&engine, platform::INSTALLMESSAGE_INFO, text);
    }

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
    SetupEngine engine{page, platform::LinuxPlatform()};
};

constexpr std::int64_t kRange = WM_SETUP_RANGE;
constexpr std::int64_t kPosition = WM_SETUP_POSITION;
constexpr std::int64_t kStep = WM_SETUP_STEP;

TEST_F(InstallerMessages, ResetsAndReportsMoveTheBar) {
    EXPECT_EQ(Progress("1: 2 2: 50"), platform::IDOK);  // before any reset: nothing moves
    Progress("1: 0 2: 1000 3: 0 4: 1");
    Progress("1: 2 2: 100");
    Progress("1: 2 2: 100");
    Progress("1: 1 2: 25 3: 1");
    Progress("1: 1 2: 25 3: 0");  // steps not used: no step
    Progress("1: 3 2: 400");      // additions to the total change nothing
    // The previous reset announced a script: the new phase starts at its end.
    Progress("1: 0 2: 500 3: 1 4: 0");
    Progress("1: 2 2: 100");
    Progress("1: 1 2: 25 3: 1");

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
TEST_F(InstallerMessages, ProgressOfAnotherRunIsNotCarriedOver) {
    Progress("1: 0 2: 1000 3: 0 4: 1");
    const auto otherPage = std::make_shared<RecordingTarget>();
    SetupEngine other{otherPage, platform::LinuxPlatform()};

    EXPECT_EQ(InstallerUiHandler(&other, platform::INSTALLMESSAGE_PROGRESS, "1: 2 2: 100"),
              platform::IDOK);

    EXPECT_TRUE(otherPage->Messages().empty());
}

// Counts whose sums or negations leave the 32-bit range stop at its ends instead of wrapping.
TEST_F(InstallerMessages, PositionsBeyondTheIntegerRangeStopAtItsEnds) {
    Progress("1: 0 2: 1000 3: 0 4: 0");
    Progress("1: 2 2: 2000000000");
    Progress("1: 2 2: 2000000000");
    Progress("1: 0 2: -2147483648 3: 1 4: 0");
    Progress("1: 2 2: 5");
    Progress("1: 1 2: -2147483648 3: 1");

    EXPECT_EQ(Bar(), (std::vector<std::vector<std::int64_t>>{{kRange, 0, 1000},
                                                             {kPosition, 0, 0},
                                                             {kPosition, 2000000000, 0},
                                                             {kPosition, 2147483647, 0},
                                                             {kRange, 0, -2147483648LL},
                                                             {kPosition, -2147483648LL, 0},
                                                             {kPosition, -2147483648LL, 0},
                                                             {kStep, 2147483647, 0}}));
}

TEST_F(InstallerMessages, StopTurnsProgressIntoCancelButNotInformation) {
    EXPECT_EQ(Progress("1: 2 2: 1"), platform::IDOK);
    engine.Cancel();
    EXPECT_EQ(Progress("1: 2 2: 1"), platform::IDCANCEL);
    EXPECT_EQ(Progress("not progress"), platform::IDCANCEL);
    EXPECT_EQ(Information("Property(S): SOURCELIST = /opt/quarn/host"), platform::IDOK);
    EXPECT_EQ(InstallerUiHandler(&engine, 0x01000000, "an error"), platform::IDOK);
    EXPECT_EQ(InstallerUiHandler(&engine, platform::INSTALLMESSAGE_PROGRESS, nullptr),
              platform::IDCANCEL);
}

struct InformationCase {
    std::string text;
    std::string installFolder;
    std::vector<std::string> fileLines;
    std::vector<std::string> pageLines;

    friend std::ostream& operator<<(std::ostream& out, const InformationCase& row) {
        return out << '"' << row.text.substr(0, 60) << (row.text.size() > 60 ? "...\"" : "\"");
    }
};

class InstallerInformation : public InstallerMessages,
                             public ::testing::WithParamInterface<InformationCase> {};

TEST_P(InstallerInformation, PicksTheFolderAndTheOverwriteWarning) {
    const auto& row = GetParam();
    SetupEngineTestPeer peer(engine);

    EXPECT_EQ(Information(row.text.c_str()), platform::IDOK);

    EXPECT_EQ(peer.InstallFolder(), row.installFolder);
    EXPECT_EQ(sandbox.LogLines(), row.fileLines);
    EXPECT_EQ(page->Texts(WM_SETUP_TEXT), row.pageLines);
}

const char* const kWarning =
    "The destination folder already contains an existing program that cannot be overwritten.\n";

INSTANTIATE_TEST_SUITE_P(
    Texts, InstallerInformation,
    ::testing::Values(
        InformationCase{"Property(S): SOURCELIST = /opt/quarn/host",
                        "/opt/quarn/host",
                        {"Folder: /opt/quarn/host"},
                        {}},
        InformationCase{"Property(S): SOURCELIST = /opt/my host/",
                        "/opt/my host/",
                        {"Folder: /opt/my host/"},
                        {}},
        // Something must stand before the marker, and something after it.
        InformationCase{"SOURCELIST = /opt/quarn/host", "", {}, {}},
        InformationCase{"Property(S): SOURCELIST = ", "", {}, {}},
        InformationCase{"Property(S): SOURCELIST = /a\n/b", "", {}, {}},
        InformationCase{"Property(S): SOURCELIST = /a\r", "", {}, {}},
        // The last marker that still leaves a value wins.
        InformationCase{
            "Property(S): X = SOURCELIST = /a SOURCELIST = /b", "/b", {"Folder: /b"}, {}},
        InformationCase{"Property(S): X = SOURCELIST = /a SOURCELIST = ",
                        "/a SOURCELIST = ",
                        {"Folder: /a SOURCELIST = "},
                        {}},
        // However long the value, matching takes no more stack.
        InformationCase{"Property(S): SOURCELIST = /" + std::string(1 << 20, 'a'),
                        "/" + std::string(1 << 20, 'a'),
                        {"Folder: /" + std::string(1 << 20, 'a')},
                        {}},
        InformationCase{"Property(S): KxInstallOverwrite = 1", "", {"Overwrite: 1"}, {kWarning}},
        InformationCase{"Property(S): KxInstallOverwrite = 0", "", {"Overwrite: 0"}, {}},
        InformationCase{"Property(S): KxInstallOverwrite = 10", "", {"Overwrite: 10"}, {}}));

}  // namespace
