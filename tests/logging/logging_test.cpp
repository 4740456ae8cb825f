/*
 * Tests the setup logging, in which init_logging opens a log file in the current directory (or,
 * failing that, in the machine's log folder) and takes an optional page, and SETUP_LOG sends each
 * line by its level to the file, the page or both. LoggingTest gives every test its own sandbox
 * and RecordingTarget page, points the machine log folder into the sandbox, and clears the
 * process-wide heading and folder afterwards. Parameterized suites cover routing by level,
 * escaping of outside text, a later set-up replacing an earlier one, the fallback when the current
 * directory is blocked, and the checks OpenLogCopy makes before appending to a named file. The
 * remaining tests cover CR LF endings, repeated set-up, two writing threads and a page that has
 * closed.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include "engine/page_messages.h"
#include "logging/global_logger.h"
#include "logging/init_logging.h"
#include "logging/log_files.h"
#include "support/recording_target.h"
#include "support/sandbox.h"
#include "support/without_file_override.h"

using namespace engine;
using namespace logging;

namespace {

namespace fs = boost::filesystem;

// Counts how often its text is built, to show that a statement no sink takes builds nothing.
struct CountingText {
    // Points at a counter the test owns; every insertion of this value into a stream adds one, so
    // the counter shows how many statements actually built their text.
    int* builds;
};

// Counts before writing anything, so a statement whose stream is never evaluated leaves the
// counter as it was.
std::ostream& operator<<(std::ostream& stream, const CountingText& text) {
    ++*text.builds;
    return stream << "counted";
}

// Base fixture for the file and page tests; the parameterized suites derive from it and so share
// its sandbox, page and reset.
class LoggingTest : public ::testing::Test {
protected:
    // The machine's log folder, as the entry point gives it, below the sandbox's platform root.
    LoggingTest() { SetMachineLogFolder(MachineLogFolderPath().string()); }
    // What the entry point configures stays for the process; every test starts without it.
    ~LoggingTest() override {
        // Empty values reset the process-wide settings; without this a heading set by one test
        // would open the next test's file.
        SetLogHeading({});
        SetMachineLogFolder({});
    }

    // LogElsewhere::MachineLog appends the file name to this same folder, so the two paths must
    // stay in step.
    boost::filesystem::path MachineLogFolderPath() const {
        return sandbox.Machine() / "var/log/quarn-setup";
    }

    // Tests read the log through sandbox.LogFile() and expect it in sandbox.Root(), which is where
    // init_logging opens its file.
    Sandbox sandbox;
    // Shared so the logging can keep hold of the page; tests read what arrived with
    // Texts(WM_SETUP_TEXT).
    std::shared_ptr<RecordingTarget> page = std::make_shared<RecordingTarget>();
};

// One row: a level and whether a line logged at it should reach the file and the page.
struct RoutingCase {
    report_level level;
    bool toFile;
    bool toPage;

    // gtest prints a failing row through this, showing the level as its number.
    friend std::ostream& operator<<(std::ostream& out, const RoutingCase& row) {
        return out << "level " << static_cast<int>(row.level);
    }
};

class LogRouting : public LoggingTest, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(LogRouting, LevelDecidesWhereTheLineGoes) {
    init_logging(page);
    SETUP_LOG(GetParam().level) << "line";

    // A line reaching the file ends in CR LF; one that doesn't reach it leaves the file empty.
    EXPECT_EQ(sandbox.LogFile(), GetParam().toFile ? "line\r\n" : "");
    const auto expected =
        GetParam().toPage ? std::vector<std::string>{"line\n"} : std::vector<std::string>{};
    EXPECT_EQ(page->Texts(WM_SETUP_TEXT), expected);
}

// file_only reaches only the file, window_only only the page, and file_and_window both.
INSTANTIATE_TEST_SUITE_P(Levels, LogRouting,
                         ::testing::Values(RoutingCase{file_only, true, false},
                                           RoutingCase{file_and_window, true, true},
                                           RoutingCase{window_only, false, true}));

TEST_F(LoggingTest, FileEndsEveryLineInCrLfAndKeepsOtherBytes) {
    init_logging(page);
    SETUP_LOG(file_and_window) << "Updating configuration...";
    SETUP_LOG(file_only) << "Update configuration result: " << 0;
    SETUP_LOG(file_and_window) << "OK";
    SETUP_LOG(window_only) << "Registering URI scheme...";
    SETUP_LOG(file_and_window) << "OK\n";
    // Non-ASCII bytes pass through unchanged, and the source's backslash followed by n is two
    // plain characters, not a line break, so it stays as written.
    SETUP_LOG(file_only) << "umlaut \xC3\xA4, dash \xE2\x80\x94, backslash \\n";
    // Only the statement's own last line feed keeps its empty line.
    SETUP_LOG(file_only) << "Server said: "
                         << "x\n\n";

    // "OK\n" keeps its own final line feed as an empty line (CR LF CR LF), while in "x\n\n" the
    // inner line feed is escaped as backslash-n and only the last one gives an empty line.
    EXPECT_EQ(sandbox.LogFile(),
              "Updating configuration...\r\n"
              "Update configuration result: 0\r\n"
              "OK\r\n"
              "OK\r\n\r\n"
              "umlaut \xC3\xA4, dash \xE2\x80\x94, backslash \\n\r\n"
              "Server said: x\\n\r\n\r\n");
    // Only the page levels arrive here, each ending in a bare LF; both file_only lines are
    // missing.
    EXPECT_EQ(page->Texts(WM_SETUP_TEXT),
              (std::vector<std::string>{"Updating configuration...\n", "OK\n",
                                        "Registering URI scheme...\n", "OK\n\n"}));
}

// One row: bytes from outside, and the escaped form the file and the page both show.
struct OutsideTextCase {
    const char* name;
    std::string text;   // from a server, a package or a record, in the middle of a line
    std::string shown;  // what the file and the page show of it

    friend std::ostream& operator<<(std::ostream& out, const OutsideTextCase& row) {
        return out << row.name;
    }
};

class OutsideText : public LoggingTest, public ::testing::WithParamInterface<OutsideTextCase> {};

// Text from outside can neither add a line of its own nor act on whoever reads the file or the
// page; only the line feed that ends a statement keeps its empty line.
TEST_P(OutsideText, ShowsEscapedInTheFileAndOnThePage) {
    init_logging(page);
    // The text is used once in the middle of a line and once at its end, so escaping can't depend
    // on where it stands.
    SETUP_LOG(file_and_window) << "Removing " << GetParam().text << " from /opt/quarn/host...";
    SETUP_LOG(file_and_window) << "Server said: " << GetParam().text;

    const std::string line = "Removing " + GetParam().shown + " from /opt/quarn/host...";
    const std::string last = "Server said: " + GetParam().shown;
    // Each statement still gives exactly one file line, whatever the text holds.
    EXPECT_EQ(sandbox.LogFile(), line + "\r\n" + last + "\r\n");
    EXPECT_EQ(page->Texts(WM_SETUP_TEXT), (std::vector<std::string>{line + "\n", last + "\n"}));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, OutsideText,
    ::testing::Values(OutsideTextCase{"LineFeed", "Quarn Host\nOK", "Quarn Host\\nOK"},
                      OutsideTextCase{"CarriageReturn", "Quarn\rOK", "Quarn\\rOK"},
                      OutsideTextCase{"TitleAndClear", "\x1b]0;owned\x07\x1b[2J",
                                      "\\x1b]0;owned\\x07\\x1b[2J"},
                      OutsideTextCase{"C1Csi",
                                      "red \xc2\x9b"
                                      "31m",
                                      "red \\u009b31m"},
                      OutsideTextCase{"BidiOverride",
                                      "exe.\xe2\x80\xae"
                                      "txt",
                                      "exe.\\u202etxt"},
                      OutsideTextCase{"LineSeparator", "one\xe2\x80\xa8two", "one\\u2028two"},
                      OutsideTextCase{"NotUtf8", "caf\xe9 \xff", "caf\\xe9 \\xff"}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(LoggingTest, WithoutPageOnlyTheFileLogsAndPageLinesAreNeverBuilt) {
    // With a null page nothing reaches a window, so only file levels are written.
    init_logging(nullptr);
    int builds = 0;
    SETUP_LOG(window_only) << CountingText{&builds};
    SETUP_LOG(file_only) << "zero";
    SETUP_LOG(file_and_window) << CountingText{&builds};

    // The window_only statement is skipped without building its text and file_and_window builds
    // once for the file, giving 1.
    EXPECT_EQ(builds, 1);
    EXPECT_EQ(sandbox.LogFile(), "zero\r\ncounted\r\n");
}

TEST_F(LoggingTest, EachStartReplacesTheEarlierLog) {
    {
        // Longer than the new line, so a file reopened without being truncated would keep trailing
        // bytes of this text.
        std::ofstream earlier("QuarnSetup.log");
        earlier << "a line of an earlier run that is longer than the new one\n";
    }
    init_logging(page);
    SETUP_LOG(file_only) << "new";

    EXPECT_EQ(sandbox.LogFile(), "new\r\n");
}

// Every engine sets up the log when it is made, and a process may make more than one.
TEST_F(LoggingTest, SettingUpTwiceWritesEachLineOnce) {
    // The second call must replace the first set-up, not add to it; otherwise every line would
    // arrive twice.
    init_logging(page);
    init_logging(page);
    SETUP_LOG(file_only) << "zero";
    SETUP_LOG(file_and_window) << "one";
    SETUP_LOG(window_only) << "two";

    EXPECT_EQ(sandbox.LogFile(), "zero\r\none\r\n");
    EXPECT_EQ(page->Texts(WM_SETUP_TEXT), (std::vector<std::string>{"one\n", "two\n"}));
}

// What the second set-up is given in place of the first one's page.
enum class LaterPage { Same, Another, None };

// One row: the test name and which page the second set-up gets.
struct ReplacementCase {
    const char* name;
    LaterPage laterPage;

    friend std::ostream& operator<<(std::ostream& out, const ReplacementCase& row) {
        return out << row.name;
    }
};

class LogReplacement : public LoggingTest, public ::testing::WithParamInterface<ReplacementCase> {
protected:
    // Same gives back the fixture's page, Another a fresh target, and None leaves the switch and
    // returns null.
    std::shared_ptr<RecordingTarget> PageFor(LaterPage later) const {
        switch (later) {
            case LaterPage::Same:
                return page;
            case LaterPage::Another:
                return std::make_shared<RecordingTarget>();
            case LaterPage::None:
                break;
        }
        return nullptr;
    }
};

TEST_P(LogReplacement, LinesGoOnlyWhereTheLatestSetUpSendsThem) {
    init_logging(page);
    SETUP_LOG(file_and_window) << "first";
    const boost::filesystem::path later = sandbox.Root() / "later";
    boost::filesystem::create_directories(later);
    // Changes the process's current directory, so the second set-up opens its own file here while
    // the first file stays in the sandbox root.
    boost::filesystem::current_path(later);
    const std::shared_ptr<RecordingTarget> laterPage = PageFor(GetParam().laterPage);
    init_logging(laterPage);
    SETUP_LOG(file_and_window) << "second";

    // The first file gets nothing after the replacement: "second" goes only to the new directory's
    // file.
    EXPECT_EQ(ReadFile(sandbox.Root() / "QuarnSetup.log"), "first\r\n");
    EXPECT_EQ(ReadFile(later / "QuarnSetup.log"), "second\r\n");
    // Only when the same page is handed over again does it see both lines; otherwise it keeps just
    // "first".
    const auto firstPageTexts = laterPage == page ? std::vector<std::string>{"first\n", "second\n"}
                                                  : std::vector<std::string>{"first\n"};
    EXPECT_EQ(page->Texts(WM_SETUP_TEXT), firstPageTexts);
    // A fresh page gets only the second line; with None there is no page to check.
    if (laterPage && laterPage != page) {
        EXPECT_EQ(laterPage->Texts(WM_SETUP_TEXT), std::vector<std::string>{"second\n"});
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, LogReplacement,
                         ::testing::Values(ReplacementCase{"SamePage", LaterPage::Same},
                                           ReplacementCase{"AnotherPage", LaterPage::Another},
                                           ReplacementCase{"NoPage", LaterPage::None}),
                         [](const auto& row) { return std::string(row.param.name); });

// What stands in the way of the log in the current directory.
enum class Obstacle { ReadOnlyFolder, LinkInItsPlace, FifoInItsPlace };

// One row: the test name and the obstacle planted in the current directory.
struct ObstacleCase {
    const char* name;
    Obstacle obstacle;

    friend std::ostream& operator<<(std::ostream& out, const ObstacleCase& row) {
        return out << row.name;
    }
};

class LogElsewhere : public LoggingTest, public ::testing::WithParamInterface<ObstacleCase> {
protected:
    // The fallback file: MachineLogFolderPath() with the log's file name appended.
    boost::filesystem::path MachineLog() const {
        return sandbox.Machine() / "var/log/quarn-setup/QuarnSetup.log";
    }
    boost::filesystem::path Target() const { return sandbox.Root() / "target"; }

    // Makes var/log but not the log folder itself, so the fallback has to create that folder; the
    // test then checks the folder's permissions. A failing ASSERT here only leaves Block, not the
    // test.
    void Block(Obstacle obstacle) const {
        boost::filesystem::create_directories(sandbox.Machine() / "var/log");
        switch (obstacle) {
            case Obstacle::ReadOnlyFolder:
                // Taking write permission away from the current directory means no file can be
                // made there.
                ASSERT_EQ(chmod(sandbox.Root().c_str(), 0555), 0);
                break;
            case Obstacle::LinkInItsPlace:
                std::ofstream(Target().string()) << "not the log's";
                // The link points at a file with known content, which the test later checks is
                // unchanged.
                boost::filesystem::create_symlink(Target(), sandbox.Root() / "QuarnSetup.log");
                break;
            case Obstacle::FifoInItsPlace:
                ASSERT_EQ(mkfifo((sandbox.Root() / "QuarnSetup.log").c_str(), 0600), 0);
                break;
        }
    }
};

// A run never goes without its log: where the current directory cannot take it, the machine's log
// folder does, and the page says where it went. A link there is never followed, and a FIFO never
// holds the run up.
TEST_P(LogElsewhere, GoesToTheMachineLogFolderAndSaysSo) {
    // The obstacle is in place before init_logging, which must meet it when choosing where the log
    // goes.
    Block(GetParam().obstacle);
    {
        // Kept alive only across the set-up and the three statements below.
        const WithoutFileOverride withoutOverride;
        init_logging(page);
        SETUP_LOG(file_only) << "zero";
        SETUP_LOG(file_and_window) << "one";
        SETUP_LOG(window_only) << "two";
    }
    // Gives the sandbox root write permission again after the ReadOnlyFolder block; the same chmod
    // runs for every row.
    ASSERT_EQ(chmod(sandbox.Root().c_str(), 0755), 0);

    EXPECT_TRUE(LogFileOpen());
    EXPECT_EQ(LogFilePath(), MachineLog().string());
    const std::string notice = "The log cannot be written in " + sandbox.Root().string() + " (";
    const auto texts = page->Texts(WM_SETUP_TEXT);
    // Three texts: the notice about the move first, then "one" and "two"; "zero" is file-only.
    ASSERT_EQ(texts.size(), 3u) << ::testing::PrintToString(texts);
    EXPECT_TRUE(texts[0].starts_with(notice)) << texts[0];
    EXPECT_TRUE(texts[0].ends_with("), so it goes to " + MachineLog().string() + ".\n"))
        << texts[0];
    EXPECT_EQ(std::vector<std::string>(texts.begin() + 1, texts.end()),
              (std::vector<std::string>{"one\n", "two\n"}));
    // The notice is also the file's first line, with its trailing LF replaced by CR LF: a page
    // text ending ".\n" is written as ".\r\n".
    EXPECT_EQ(ReadFile(MachineLog()),
              texts[0].substr(0, texts[0].size() - 1) + "\r\nzero\r\none\r\n");
    // Root's alone: the folder is made for it, and the file too.
    EXPECT_EQ(boost::filesystem::status(MachineLog().parent_path()).permissions(),
              boost::filesystem::owner_all);
    EXPECT_EQ(boost::filesystem::status(MachineLog()).permissions(),
              boost::filesystem::owner_read | boost::filesystem::owner_write);
    // Only in this row does Target exist; logging must not have written through the link.
    if (GetParam().obstacle == Obstacle::LinkInItsPlace) {
        EXPECT_EQ(ReadFile(Target()), "not the log's");
    }
}

INSTANTIATE_TEST_SUITE_P(Obstacles, LogElsewhere,
                         ::testing::Values(ObstacleCase{"ReadOnlyFolder", Obstacle::ReadOnlyFolder},
                                           ObstacleCase{"LinkInItsPlace", Obstacle::LinkInItsPlace},
                                           ObstacleCase{"FifoInItsPlace",
                                                        Obstacle::FifoInItsPlace}),
                         [](const auto& row) { return std::string(row.param.name); });

// Where the machine's log folder is no folder either, there is nowhere to write: the set-up says
// so on the page and the run can learn it, so that it does not start.
TEST_F(LoggingTest, NowhereToWriteIsToldToThePageAndTheRun) {
    // A regular file stands where the machine's log folder should be.
    boost::filesystem::create_directories(sandbox.Machine() / "var/log");
    std::ofstream((sandbox.Machine() / "var/log/quarn-setup").string())
        << "a file in the folder's place";
    // With the current directory read-only too, neither place can take the log.
    ASSERT_EQ(chmod(sandbox.Root().c_str(), 0555), 0);
    {
        const WithoutFileOverride withoutOverride;
        init_logging(page);
    }
    ASSERT_EQ(chmod(sandbox.Root().c_str(), 0755), 0);

    // Nothing is open and the path is empty, which tells the run there is no log.
    EXPECT_FALSE(LogFileOpen());
    EXPECT_EQ(LogFilePath(), "");
    const auto texts = page->Texts(WM_SETUP_TEXT);
    ASSERT_EQ(texts.size(), 1u) << ::testing::PrintToString(texts);
    EXPECT_TRUE(
        texts[0].starts_with("The log can be written neither in " + sandbox.Root().string() + " ("))
        << texts[0];
    EXPECT_TRUE(texts[0].ends_with(" nor in " +
                                   (sandbox.Machine() / "var/log/quarn-setup").string() +
                                   " (it is not a folder).\n"))
        << texts[0];
}

// The machine's log folder is used only when it is root's own and nobody else may write to it:
// another could swap the log or read it.
TEST_F(LoggingTest, AMachineLogFolderOthersMayWriteIsNotUsed) {
    const boost::filesystem::path folder = MachineLogFolderPath();
    boost::filesystem::create_directories(folder);
    // 0777 lets others write, so the folder is refused: an empty path and a problem text are the
    // answer.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    std::string problem;

    EXPECT_EQ(MachineLogFolder(folder.string(), problem), "");
    EXPECT_EQ(problem, "it belongs to another user or others may write to it");
    // 0750 takes write permission away from group and others, and the same folder is then accepted
    // and returned as given.
    ASSERT_EQ(chmod(folder.c_str(), 0750), 0);
    EXPECT_EQ(MachineLogFolder(folder.string(), problem), folder.string());
}

// The entry point's heading starts the file, never the page.
TEST_F(LoggingTest, TheHeadingIsTheFilesFirstLine) {
    // Set before init_logging, which writes it as the file's first line.
    SetLogHeading("QuarnSetup 9.9.9, install, side host");
    init_logging(page);
    SETUP_LOG(file_and_window) << "Initializing...";

    EXPECT_EQ(sandbox.LogFile(), "QuarnSetup 9.9.9, install, side host\r\nInitializing...\r\n");
    EXPECT_EQ(page->Texts(WM_SETUP_TEXT), std::vector<std::string>{"Initializing...\n"});
}

// What is at --log's path before the setup opens it.
enum class CopyPlace {
    Missing,
    OwnFile,
    LinkInItsPlace,
    Fifo,
    Folder,
    AnotherUsersFile,
    // A second name for the victim file, so the file has more than one link.
    HardLinked,
    // The path passes through a folder link; it is the link's owner that decides whether the link
    // is followed.
    FolderLinkOfAnotherUser,
    FolderLinkOfRoot,
};

// One row: the test name, what is planted at the path, and the problem OpenLogCopy should report.
struct CopyCase {
    const char* name;
    CopyPlace place;
    const char* problem;  // empty: the file is opened to append

    friend std::ostream& operator<<(std::ostream& out, const CopyCase& row) {
        return out << row.name;
    }
};

// Doesn't derive from LoggingTest: OpenLogCopy is called directly, without a page or a machine log
// folder.
class LogCopyOpening : public ::testing::TestWithParam<CopyCase> {
protected:
    // The path given, planted as the row says, as someone else could in a folder anyone may write.
    std::string Plant(CopyPlace place) const {
        // "shared" holds the path; "elsewhere/victim" is a file whose "keep\n" must survive every
        // row.
        const fs::path shared = sandbox.Root() / "shared";
        const fs::path file = shared / "copy.log";
        const fs::path elsewhere = sandbox.Root() / "elsewhere";
        fs::create_directories(shared);
        fs::create_directories(elsewhere);
        std::ofstream((elsewhere / "victim").string()) << "keep\n";
        switch (place) {
            case CopyPlace::Missing:
                break;
            case CopyPlace::OwnFile:
                std::ofstream(file.string()) << "earlier run\r\n";
                break;
            case CopyPlace::LinkInItsPlace:
                // A link in the file's place that points at the victim.
                fs::create_symlink(elsewhere / "victim", file);
                break;
            case CopyPlace::Fifo:
                EXPECT_EQ(mkfifo(file.c_str(), 0666), 0);
                break;
            case CopyPlace::Folder:
                fs::create_directories(file);
                break;
            case CopyPlace::AnotherUsersFile:
                std::ofstream(file.string()) << "theirs\n";
                // Changing a file's owner needs privileges; if it fails, this EXPECT records the
                // failure.
                EXPECT_EQ(chown(file.c_str(), Nobody(), Nobody()), 0);
                break;
            case CopyPlace::HardLinked:
                fs::create_hard_link(elsewhere / "victim", file);
                break;
            case CopyPlace::FolderLinkOfAnotherUser:
            case CopyPlace::FolderLinkOfRoot:
                // Both rows make "logs" a link to the folder "elsewhere"; only the other-user row
                // changes the link's owner.
                fs::create_directory_symlink(elsewhere, shared / "logs");
                if (place == CopyPlace::FolderLinkOfAnotherUser) {
                    // lchown changes the link itself, not the folder it points to.
                    EXPECT_EQ(lchown((shared / "logs").c_str(), Nobody(), Nobody()), 0);
                }
                // The path goes through the link, so it ends up inside "elsewhere".
                return (shared / "logs" / "copy.log").string();
        }
        return file.string();
    }

    // The uid of the user named nobody; if that user isn't found, the failure is recorded and a
    // fixed id is used instead.
    static uid_t Nobody() {
        const passwd* nobody = getpwnam("nobody");
        EXPECT_NE(nobody, nullptr);
        return nobody != nullptr ? nobody->pw_uid : 65534;
    }

    Sandbox sandbox;
};

// Root appends to the file an administrator names, and to nothing a link or another user's file
// could make of it.
TEST_P(LogCopyOpening, AppendsOnlyToAFileOfRootsOwn) {
    const std::string path = Plant(GetParam().place);

    // Gives back a descriptor together with a problem text, which is empty when the file was
    // opened.
    const OpenedLogFile copy = OpenLogCopy(path);

    EXPECT_EQ(copy.problem, GetParam().problem);
    // No row may change the victim, whether it was reached through a link or a hard link.
    EXPECT_EQ(ReadFile(sandbox.Root() / "elsewhere/victim"), "keep\n");
    // On any problem no descriptor is handed out, so the check ends here.
    if (*GetParam().problem != '\0') {
        EXPECT_EQ(copy.fd, -1);
        return;
    }
    ASSERT_GE(copy.fd, 0);
    // Writes through the descriptor; because the file is opened to append, an earlier run's
    // content stays in front.
    EXPECT_EQ(write(copy.fd, "new\r\n", 5), 5);
    close(copy.fd);
    const std::string earlier = GetParam().place == CopyPlace::OwnFile ? "earlier run\r\n" : "";
    EXPECT_EQ(ReadFile(path), earlier + "new\r\n");
    // A file created for the copy is readable and writable by its owner alone.
    if (GetParam().place == CopyPlace::Missing) {
        EXPECT_EQ(fs::status(path).permissions(), fs::owner_read | fs::owner_write);
    }
}

// The Folder row expects the system's own error text; the others expect the logging's own wording.
INSTANTIATE_TEST_SUITE_P(
    Places, LogCopyOpening,
    ::testing::Values(
        CopyCase{"Missing", CopyPlace::Missing, ""}, CopyCase{"OwnFile", CopyPlace::OwnFile, ""},
        CopyCase{"LinkInItsPlace", CopyPlace::LinkInItsPlace, "it is a symbolic link"},
        CopyCase{"Fifo", CopyPlace::Fifo, "it is not a regular file"},
        CopyCase{"Folder", CopyPlace::Folder, "Is a directory"},
        CopyCase{"AnotherUsersFile", CopyPlace::AnotherUsersFile, "it belongs to another user"},
        CopyCase{"HardLinked", CopyPlace::HardLinked, "it has further hard links"},
        CopyCase{"FolderLinkOfAnotherUser", CopyPlace::FolderLinkOfAnotherUser,
                 "its folder logs is a symbolic link of another user"},
        // /var/run is one such: the system's own links are followed.
        CopyCase{"FolderLinkOfRoot", CopyPlace::FolderLinkOfRoot, ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(LoggingTest, LinesOfTwoThreadsNeverMix) {
    init_logging(page);
    // Two threads each write 2000 lines of 601 characters: 300 letters, a bar and 300 more.
    constexpr int kLines = 2000;
    const std::string a(300, 'a');
    const std::string b(300, 'b');
    auto writer = [](const std::string& text) {
        for (int i = 0; i < kLines; ++i) SETUP_LOG(file_and_window) << text << '|' << text;
    };
    std::thread first(writer, a);
    std::thread second(writer, b);
    first.join();
    second.join();

    const std::string lineA = a + '|' + a;
    const std::string lineB = b + '|' + b;
    const std::string file = sandbox.LogFile();
    std::size_t linesA = 0;
    std::size_t linesB = 0;
    // Splits the file at CR LF; every piece must be one whole line from one of the threads, never
    // part of both.
    for (std::size_t start = 0; start < file.size();) {
        const std::size_t end = file.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "unterminated line at " << start;
        const std::string line = file.substr(start, end - start);
        ASSERT_TRUE(line == lineA || line == lineB) << "mixed line at " << start;
        (line == lineA ? linesA : linesB)++;
        // Steps past the two bytes of CR LF to the next line.
        start = end + 2;
    }
    EXPECT_EQ(linesA, kLines);
    EXPECT_EQ(linesB, kLines);

    std::size_t pageA = 0;
    std::size_t pageB = 0;
    // The page must also get every line whole, ending in LF, 2000 from each thread.
    for (const auto& text : page->Texts(WM_SETUP_TEXT)) {
        ASSERT_TRUE(text == lineA + "\n" || text == lineB + "\n");
        (text == lineA + "\n" ? pageA : pageB)++;
    }
    EXPECT_EQ(pageA, kLines);
    EXPECT_EQ(pageB, kLines);
}

TEST_F(LoggingTest, LinesForAPageThatIsGoneAreDropped) {
    init_logging(page);
    SETUP_LOG(file_and_window) << "before";
    // After Close the page no longer takes text, while the file goes on logging.
    page->Close();
    for (int i = 0; i < 100; ++i) SETUP_LOG(file_and_window) << "after " << i;

    EXPECT_EQ(page->Texts(WM_SETUP_TEXT), std::vector<std::string>{"before\n"});
    const std::string file = sandbox.LogFile();
    // All 100 later lines still reach the file, ending with "after 99".
    EXPECT_TRUE(file.ends_with("after 99\r\n"));
}

}  // namespace
