// The progress page on its own: what each message does to the log view and the bar, the portal
// link, and a page that goes while messages are still coming.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "logging/global_logger.h"
#include "logging/init_logging.h"
#include "page_messages_for_tests.h"
#include "platform/linux/linux_platform.h"
#include "support/sandbox.h"
#include "ui/log_view.h"
#include "ui/progress_page.h"
#include "ui/setup_progress_bar.h"
#include "url_catcher.h"

using namespace engine;
using namespace logging;
using namespace ui;
using platform::PageMessage;

namespace {

// The text the page writes into the log for a portal link message; it starts and ends with a line
// feed.
const QString kNotice = QStringLiteral(
    "\nThe Guest (Support Console) is installed. Open My Devices in the Portal and connect to the "
    "device.\n");
// The link address sent with the message, compared with the anchor's target and with what the
// browser is handed.
const std::string kPortal = "https://127.0.0.9/portal/?tenant=7#devices";

class ProgressPageTest : public ::testing::Test {
protected:
    // A refused post fails the test at once. sendPostedEvents then runs the page's pending events
    // here, so the messages have been handled before the checks.
    void Deliver(const std::vector<PageMessage>& messages) {
        for (const PageMessage& message : messages) ASSERT_TRUE(page->Relay()->Post(message));
        QCoreApplication::sendPostedEvents(page.get());
    }

    QTextDocument& Document() { return *page->Log().document(); }

    // The character format at a position of the log's plain text.
    QTextCharFormat FormatAt(qsizetype position) {
        // QTextCursor::charFormat gives the format of the character before the cursor position.
        // After selecting one character forward, the position is position+1, so the result is the
        // format of the character at position.
        QTextCursor cursor(&Document());
        cursor.setPosition(static_cast<int>(position));
        cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
        return cursor.charFormat();
    }

    // Clicks the middle of the link's label with a mouse button.
    void ClickLink(Qt::MouseButton button) {
        const QTextCursor label = Document().find(QStringLiteral("My Devices"));
        ASSERT_FALSE(label.isNull());
        QTextCursor middle(&Document());
        // Position 4 lies inside the label, and 2 pixels right of that caret point lands on a
        // character instead of the gap between two.
        middle.setPosition(label.selectionStart() + 4);
        const QPoint point = page->Log().cursorRect(middle).center() + QPoint(2, 0);
        QTest::mouseClick(page->Log().viewport(), button, {}, point);
    }

    Sandbox sandbox;
    // The sandbox is declared first, so it is built before the page and destroyed after it.
    std::unique_ptr<ProgressPage> page = std::make_unique<ProgressPage>(platform::LinuxPlatform());
};

TEST_F(ProgressPageTest, LinesArriveInOrderAsPlainTextAtTheEnd) {
    Deliver({Text(WM_SETUP_TEXT, "Initializing...\n"),
             Text(WM_SETUP_TEXT, "<b>Folder</b>: /opt/<a href=\"x\">q</a> &amp; more\n"),
             Text(WM_SETUP_TEXT, "OK\n")});

    // The markup must appear literally: the lines are added as plain text and never read as HTML.
    EXPECT_EQ(Document().toPlainText(),
              QStringLiteral(
                  "Initializing...\n<b>Folder</b>: /opt/<a href=\"x\">q</a> &amp; more\nOK\n"));
    // characterCount counts the document's closing paragraph separator, hence the minus one.
    for (qsizetype i = 0; i < Document().characterCount() - 1; ++i) {
        EXPECT_FALSE(FormatAt(i).isAnchor()) << i;
        EXPECT_NE(FormatAt(i).fontWeight(), QFont::Bold) << i;
    }
    // No undo history shows that the appended lines are not edits a user could undo.
    EXPECT_FALSE(Document().isUndoAvailable());
}

TEST_F(ProgressPageTest, PortalNoticeFollowsTheLastLineInBoldAndLinksToThePortal) {
    Deliver({Text(WM_SETUP_TEXT, "Clean up ...\n"), Text(WM_SETUP_PORTAL_LINK, kPortal),
             Text(WM_SETUP_TEXT, "later\n")});

    const QString text = Document().toPlainText();
    // The notice goes right after the last line; the text sent after the link follows it.
    EXPECT_EQ(text, QStringLiteral("Clean up ...\n") + kNotice + QStringLiteral("later\n"));
    const qsizetype noticeStart = text.indexOf(kNotice);
    const qsizetype label = text.indexOf(QStringLiteral("My Devices"));
    // The range skips the notice's first and last characters, its line feeds, so only the visible
    // sentence has to be bold.
    for (qsizetype i = noticeStart + 1; i < noticeStart + kNotice.size() - 1; ++i) {
        EXPECT_EQ(FormatAt(i).fontWeight(), QFont::Bold) << i;
        // Only the 10 characters of the label are an anchor, and each of them points at exactly
        // the portal.
        const bool inLabel = i >= label && i < label + 10;
        EXPECT_EQ(FormatAt(i).isAnchor(), inLabel) << i;
        if (inLabel) {
            EXPECT_EQ(FormatAt(i).anchorHref().toStdString(), kPortal);
        }
    }
    EXPECT_NE(FormatAt(text.indexOf(QStringLiteral("later"))).fontWeight(), QFont::Bold);
    EXPECT_FALSE(FormatAt(text.indexOf(QStringLiteral("later"))).isAnchor());
}

TEST_F(ProgressPageTest, EveryLeftClickOnTheLinkOpensExactlyThePortalAndNothingElseDoes) {
    UrlCatcher browser;
    page->resize(500, 300);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    Deliver({Text(WM_SETUP_TEXT, "Registering...\n"), Text(WM_SETUP_PORTAL_LINK, kPortal)});

    // A right click must open nothing.
    ClickLink(Qt::RightButton);
    EXPECT_TRUE(browser.opened.isEmpty());
    ClickLink(Qt::LeftButton);
    ClickLink(Qt::LeftButton);

    // Two left clicks must open the portal twice and nothing else.
    EXPECT_EQ(browser.opened,
              QStringList({QString::fromStdString(kPortal), QString::fromStdString(kPortal)}));
    // Clicking never gave the view a caret or a selection, and the link did not navigate it.
    EXPECT_FALSE(page->Log().textCursor().hasSelection());
    EXPECT_EQ(
        page->Log().textInteractionFlags() & (Qt::TextEditable | Qt::TextSelectableByKeyboard), 0);
    EXPECT_TRUE(page->Log().toPlainText().endsWith(kNotice));
}

TEST(PortalLink, OnlyWebAddressesAreHandedToTheDesktop) {
    // The catcher takes every scheme tried, so only OpenPortalLink's own choice decides what
    // reaches it. Of these addresses, only http and https with a host pass; https with no host
    // does not.
    UrlCatcher desktop({"https", "http", "file", "ftp", "smb", "javascript"});
    for (const char* address : {"file:///usr/bin/xterm", "ftp://127.0.0.1/x",
                                "smb://127.0.0.1/share", "javascript:alert(1)", "https://",
                                "https://127.0.0.1/portal/", "http://127.0.0.1/portal/"}) {
        OpenPortalLink(QUrl(QString::fromLatin1(address)));
    }
    EXPECT_EQ(desktop.opened,
              QStringList({"https://127.0.0.1/portal/", "http://127.0.0.1/portal/"}));
}

// The bar's expected state after the messages: marquee style, whether it is moving, range maximum,
// position and step increment.
struct BarCase {
    const char* name;
    std::vector<PageMessage> messages;
    bool marquee;
    bool running;
    int maximum;
    int position;
    int step;

    friend std::ostream& operator<<(std::ostream& out, const BarCase& row) {
        return out << row.name;
    }
};

class ProgressBarMessages : public ProgressPageTest,
                            public ::testing::WithParamInterface<BarCase> {};

TEST_P(ProgressBarMessages, LeaveTheBarAsThePageProtocolSays) {
    const BarCase& row = GetParam();

    Deliver(row.messages);

    const SetupProgressBar& bar = page->Bar();
    EXPECT_EQ(bar.MarqueeStyle(), row.marquee);
    EXPECT_EQ(bar.MarqueeRunning(), row.running);
    EXPECT_EQ(bar.RangeMaximum(), row.maximum);
    EXPECT_EQ(bar.Position(), row.position);
    EXPECT_EQ(bar.StepIncrement(), row.step);
    // What the bar shows: motion, or the range and the position (nothing while a marquee waits).
    if (row.running) {
        // A QProgressBar with maximum 0 shows busy motion, which is how a running marquee is
        // displayed.
        EXPECT_EQ(bar.maximum(), 0);
    } else {
        // A range of 0 is shown with maximum 1, or Qt would show motion. While a marquee waits,
        // the shown value is 0.
        EXPECT_EQ(bar.maximum(), std::max(row.maximum, 1));
        EXPECT_EQ(bar.value(), row.marquee ? 0 : row.position);
    }
}

// Carries a signed value through the unsigned wParam as its two's-complement bits, as the engine
// does; -5 becomes 0xFFFFFFFB.
constexpr std::uint32_t Negative(std::int32_t value) {
    return static_cast<std::uint32_t>(value);
}

// The cases that leave the bar alone show its defaults: range 100, position 0 and step 10. A
// transfer with a total sets the range and the position, while a total of 0 keeps the range. In
// marquee, only the first transfer after switching it on starts the motion. A negative position
// after 120 leaves 0, and a zero transfer after range 900 and position 300 sets the position to 0.
INSTANTIATE_TEST_SUITE_P(
    Sequences, ProgressBarMessages,
    ::testing::Values(
        BarCase{
            "transfer_with_total", {Values(WM_SETUP_TRANSFER, 50, 200)}, false, false, 200, 50, 10},
        BarCase{"transfer_without_total_keeps_the_range",
                {Values(WM_SETUP_TRANSFER, 50, 200), Values(WM_SETUP_TRANSFER, 70, 0)},
                false,
                false,
                200,
                70,
                10},
        BarCase{
            "marquee_waits_for_a_transfer", {Values(WM_SETUP_MARQUEE, 1)}, true, false, 100, 0, 10},
        BarCase{"first_transfer_in_marquee_starts_it",
                {Values(WM_SETUP_MARQUEE, 1), Values(WM_SETUP_TRANSFER, 5, 0)},
                true,
                true,
                100,
                0,
                10},
        BarCase{"later_transfers_in_marquee_change_nothing",
                {Values(WM_SETUP_MARQUEE, 1), Values(WM_SETUP_TRANSFER, 5, 0),
                 Values(WM_SETUP_TRANSFER, 99, 1000)},
                true,
                true,
                100,
                0,
                10},
        BarCase{"marquee_switched_off_and_on_waits_again",
                {Values(WM_SETUP_MARQUEE, 1), Values(WM_SETUP_TRANSFER),
                 Values(WM_SETUP_MARQUEE, 0), Values(WM_SETUP_MARQUEE, 1)},
                true,
                false,
                100,
                0,
                10},
        BarCase{
            "marquee_switched_off_and_on_starts_on_the_next_transfer",
            {Values(WM_SETUP_MARQUEE, 1), Values(WM_SETUP_TRANSFER), Values(WM_SETUP_MARQUEE, 0),
             Values(WM_SETUP_MARQUEE, 1), Values(WM_SETUP_TRANSFER)},
            true,
            true,
            100,
            0,
            10},
        BarCase{"leaving_marquee_shows_range_and_position_again",
                {Values(WM_SETUP_TRANSFER, 40, 80), Values(WM_SETUP_MARQUEE, 1),
                 Values(WM_SETUP_TRANSFER), Values(WM_SETUP_MARQUEE, 0)},
                false,
                false,
                80,
                40,
                10},
        BarCase{"installer_messages_act_in_marquee_too",
                {Values(WM_SETUP_MARQUEE, 1), Values(WM_SETUP_RANGE, 0, 500),
                 Values(WM_SETUP_POSITION, 20), Values(WM_SETUP_STEP, 7)},
                true,
                false,
                500,
                20,
                7},
        BarCase{"negative_position_is_taken_as_negative",
                {Values(WM_SETUP_RANGE, 0, 300), Values(WM_SETUP_POSITION, 120),
                 Values(WM_SETUP_POSITION, Negative(-5))},
                false,
                false,
                300,
                0,
                10},
        BarCase{"negative_step_is_passed_on",
                {Values(WM_SETUP_STEP, Negative(-3))},
                false,
                false,
                100,
                0,
                -3},
        BarCase{"installer_zero_transfer_keeps_the_range",
                {Values(WM_SETUP_RANGE, 0, 900), Values(WM_SETUP_POSITION, 300),
                 Values(WM_SETUP_TRANSFER)},
                false,
                false,
                900,
                0,
                10}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ProgressPageTest, EndOfRunCompletesThePageOnce) {
    // The spy counts RunFinished emissions, so the test can show there was exactly one.
    QSignalSpy finished(page.get(), &ProgressPage::RunFinished);
    EXPECT_FALSE(page->isComplete());

    Deliver({Text(WM_SETUP_TEXT, "Clean up ...\n"), Values(WM_SETUP_FINISHED)});

    EXPECT_TRUE(page->isComplete());
    EXPECT_EQ(finished.count(), 1);
    // The page keeps the text and the finished message it showed, two in all.
    ASSERT_EQ(page->Shown().size(), 2u);
    EXPECT_EQ(page->Shown().back().id, WM_SETUP_FINISHED);
}

// A line logged after the page is gone, from the log as the engine sets it up, and one queued
// while the page still lived: both are freed, neither delivered (the address checker watches).
TEST_F(ProgressPageTest, MessagesForAPageThatIsGoneAreFreedNotDelivered) {
    // This copy of the relay outlives the page. The logger is given it as its target, so window
    // lines are posted to the page.
    const std::shared_ptr<platform::MessageTarget> relay = page->Relay();
    init_logging(relay);
    // This line is posted but not delivered before the page is destroyed.
    SETUP_LOG(window_only) << "queued while the page lives";

    // Destroys the page while the line queued before it is still pending.
    page.reset();

    SETUP_LOG(file_and_window) << "logged after the page went";
    // With the page gone, the relay must refuse further posts.
    EXPECT_FALSE(relay->Post(Text(WM_SETUP_TEXT, "late\n")));
    // Runs every pending event now, so the line queued before the reset is disposed of while the
    // test still runs.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

}  // namespace
