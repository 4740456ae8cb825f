#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <gtest/gtest.h>

#include "engine/page_messages.h"
#include "logging/global_logger.h"
#include "logging/init_logging.h"
#include "support/recording_target.h"
#include "support/sandbox.h"
#include "support/without_file_override.h"

namespace {

// Counts how often its text is built, to show that a statement no sink takes builds nothing.
struct CountingText {
    int* builds;
};

std::ostream& operator<<(std::ostream& stream, const CountingText& text) {
    ++*text.builds;
    return stream << "counted";
}

class LoggingTest : public ::testing::Test {
protected:
    Sandbox sandbox;
    std::shared_ptr<RecordingTarget> page = std::make_shared<RecordingTarget>();
};

struct RoutingCase {
    report_level level;
    bool toFile;
    bool toPage;

    friend std::ostream& operator<<(std::ostream& out, const RoutingCase& row) {
        return out << "level " << static_cast<int>(row.level);
    }
};

class LogRouting : public LoggingTest, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(LogRouting, LevelDecidesWhereTheLineGoes) {
    init_logging(page);
    SETUP_LOG(GetParam().level) << "line";

    EXPECT_EQ(sandbox.LogFile(), GetParam().toFile ? "line\r\n" : "");
    const auto expected = GetParam().toPage ? std::vector<std::string>{"line\n"}
                                            : std::vector<std::string>{};
    EXPECT_EQ(page->Texts(WM_SETUP_TEXT), expected);
}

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
    SETUP_LOG(file_only) << "umlaut \xC3\xA4, dash \xE2\x80\x94, backslash \\n";
    // Only the statement's own last line feed keeps its empty line.
    SETUP_LOG(file_only) << "Server said: " << "x\n\n";

    EXPECT_EQ(sandbox.LogFile(),
              "Updating configuration...\r\n"
              "Update configuration result: 0\r\n"
              "OK\r\n"
              "OK\r\n\r\n"
              "umlaut \xC3\xA4, dash \xE2\x80\x94, backslash \\n\r\n"
              "Server said: x\\n\r\n\r\n");
    EXPECT_EQ(page->Texts(WM_SETUP_TEXT),
              (std::vector<std::string>{"Updating configuration...\n", "OK\n",
                                        "Registering URI scheme...\n", "OK\n\n"}));
}

struct OutsideTextCase {
    const char* name;
    std::string text;   // from a server, a package or a record, in the middle of a line
    std::string shown;  // what the file and the page show of it

    friend std::ostream& operator<<(std::ostream& out, const OutsideTextCase& row) { return out << row.name; }
};

class OutsideText : public LoggingTest, public ::testing::WithParamInterface<OutsideTextCase> {};

// Text from outside can neither add a line of its own nor act on whoever reads the file or the
// page; only the line feed that ends a statement keeps its empty line.
TEST_P(OutsideText, ShowsEscapedInTheFileAndOnThePage) {
    init_logging(page);
    SETUP_LOG(file_and_window) << "Removing " << GetParam().text << " from /opt/quarn/host...";
    SETUP_LOG(file_and_window) << "Server said: " << GetParam().text;

    const std::string line = "Removing " + GetParam().shown + " from /opt/quarn/host...";
    const std::string last = "Server said: " + GetParam().shown;
    EXPECT_EQ(sandbox.LogFile(), line + "\r\n" + last + "\r\n");
    EXPECT_EQ(page->Texts(WM_SETUP_TEXT), (std::vector<std::string>{line + "\n", last + "\n"}));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, OutsideText,
    ::testing::Values(
        OutsideTextCase{"LineFeed", "Quarn Host\nOK", "Quarn Host\\nOK"},
        OutsideTextCase{"CarriageReturn", "Quarn\rOK", "Quarn\\rOK"},
        OutsideTextCase{"TitleAndClear", "\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},
        OutsideTextCase{"C1Csi", "red \xc2\x9b" "31m", "red \\u009b31m"},
        OutsideTextCase{"BidiOverride", "exe.\xe2\x80\xae" "txt", "exe.\\u202etxt"},
        OutsideTextCase{"LineSeparator", "one\xe2\x80\xa8two", "one\\u2028two"},
        OutsideTextCase{"NotUtf8", "caf\xe9 \xff", "caf\\xe9 \\xff"}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(LoggingTest, WithoutPageOnlyTheFileLogsAndPageLinesAreNeverBuilt) {
    init_logging(nullptr);
    int builds = 0;
    SETUP_LOG(window_only) << CountingText{&builds};
    SETUP_LOG(file_only) << "zero";
    SETUP_LOG(file_and_window) << CountingText{&builds};

    EXPECT_EQ(builds, 1);
    EXPECT_EQ(sandbox.LogFile(), "zero\r\ncounted\r\n");
}

TEST_F(LoggingTest, EachStartReplacesTheEarlierLog) {
    {
        std::ofstream earlier("QuarnSetup.log");
        earlier << "a line of an earlier run that is longer than the new one\n";
    }
    init_logging(page);
    SETUP_LOG(file_only) << "new";

    EXPECT_EQ(sandbox.LogFile(), "new\r\n");
}

// Every engine sets up the log when it is made, and a process may make more than one.
TEST_F(LoggingTest, SettingUpTwiceWritesEachLineOnce) {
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

struct ReplacementCase {
    const char* name;
    LaterPage laterPage;

    friend std::ostream& operator<<(std::ostream& out, const ReplacementCase& row) {
        return out << row.name;
    }
};

class LogReplacement : public LoggingTest, public ::testing::WithParamInterface<ReplacementCase> {
protected:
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
    boost::filesystem::current_path(later);
    const std::shared_ptr<RecordingTarget> laterPage = PageFor(GetParam().laterPage);
    init_logging(laterPage);
    SETUP_LOG(file_and_window) << "second";

    EXPECT_EQ(ReadFile(sandbox.Root() / "QuarnSetup.log"), "first\r\n");
    EXPECT_EQ(ReadFile(later / "QuarnSetup.log"), "second\r\n");
    const auto firstPageTexts = laterPage == page
                                    ? std::vector<std::string>{"first\n", "second\n"}
                                    : std::vector<std::string>{"first\n"};
    EXPECT_EQ(page->Texts(WM_SETUP_TEXT), firstPageTexts);
    if (laterPage && laterPage != page) {
        EXPECT_EQ(laterPage->Texts(WM_SETUP_TEXT), std::vector<std::string>{"second\n"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, LogReplacement,
    ::testing::Values(ReplacementCase{"SamePage", LaterPage::Same},
                      ReplacementCase{"AnotherPage", LaterPage::Another},
                      ReplacementCase{"NoPage", LaterPage::None}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(LoggingTest, UnwritableDirectoryLeavesTheFileOutAndThePageLogging) {
    ASSERT_EQ(chmod(sandbox.Root().c_str(), 0555), 0);
    {
        const WithoutFileOverride withoutOverride;
        init_logging(page);
        SETUP_LOG(file_only) << "zero";
        SETUP_LOG(file_and_window) << "one";
        SETUP_LOG(window_only) << "two";
    }
    ASSERT_EQ(chmod(sandbox.Root().c_str(), 0755), 0);

    EXPECT_FALSE(boost::filesystem::exists(sandbox.Root() / "QuarnSetup.log"));
    EXPECT_EQ(page->Texts(WM_SETUP_TEXT), (std::vector<std::string>{"one\n", "two\n"}));
}

TEST_F(LoggingTest, LinesOfTwoThreadsNeverMix) {
    init_logging(page);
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
    for (std::size_t start = 0; start < file.size();) {
        const std::size_t end = file.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "unterminated line at " << start;
        const std::string line = file.substr(start, end - start);
        ASSERT_TRUE(line == lineA || line == lineB) << "mixed line at " << start;
        (line == lineA ? linesA : linesB)++;
        start = end + 2;
    }
    EXPECT_EQ(linesA, kLines);
    EXPECT_EQ(linesB, kLines);

    std::size_t pageA = 0;
    std::size_t pageB = 0;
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
    page->Close();
    for (int i = 0; i < 100; ++i) SETUP_LOG(file_and_window) << "after " << i;

    EXPECT_EQ(page->Texts(WM_SETUP_TEXT), std::vector<std::string>{"before\n"});
    const std::string file = sandbox.LogFile();
    EXPECT_TRUE(file.ends_with("after 99\r\n"));
}

}  // namespace
