// The wizard before its run: the window's title and icon, the licence page and its accept box,
// and Cancel before any run has started.
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QCheckBox>
#include <QFontDatabase>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <boost/filesystem/operations.hpp>

#include "resources/license.h"
#include "support/kernel_with.h"
#include "support/sandbox.h"
#include "ui/caption_frame.h"
#include "ui/exit_status.h"
#include "ui/license_page.h"
#include "ui/license_rich_text.h"
#include "ui/setup_wizard.h"
#include "ui/wizard_window.h"

using namespace ui;

namespace {

// Opens the wizard as if it had been launched from /root/Downloads/<name>.exe; a second Open in
// the same test replaces, and so destroys, the previous window.
class WizardWindowTest : public ::testing::Test {
protected:
    void Open(const std::string& setupFileName) {
        kernel->executablePath = [setupFileName] {
            return "/root/Downloads/" + setupFileName + ".exe";
        };
        window = std::make_unique<WizardWindow>(PlatformWith(kernel));
        window->Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window->Frame()));
    }

    QAbstractButton& Button(QWizard::WizardButton which) { return *window->Wizard().button(which); }

    Sandbox sandbox;
    std::shared_ptr<KernelWith> kernel = std::make_shared<KernelWith>();
    std::unique_ptr<WizardWindow> window;
};

// One row per setup file name, with the title and icon it should give; operator<< prints only the
// name, so a failing row is labelled by it.
struct NameCase {
    const char* name;
    const char* title;
    WizardIcon icon;
    friend std::ostream& operator<<(std::ostream& out, const NameCase& row) {
        return out << row.name;
    }
};

class WindowByName : public WizardWindowTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(WindowByName, TakesTitleAndIconFromTheExecutablesName) {
    Open(GetParam().name);

    const CaptionLook& look = window->Frame().Look();
    EXPECT_EQ(look.title.toStdString(), GetParam().title);
    EXPECT_EQ(window->Frame().windowTitle().toStdString(), GetParam().title);
    // The icon is compared at 96 pixels square. The size check makes sure a full-size image is
    // being compared, not a small or empty one.
    const QImage expected = IconOf(GetParam().icon).pixmap(96).toImage();
    EXPECT_EQ(expected.size(), QSize(96, 96));
    EXPECT_EQ(look.icon.pixmap(96).toImage(), expected);
}

// Covers guest with a portal, host with a portal and a code, and a name with no commas, which gets
// the generic title and icon.
INSTANTIATE_TEST_SUITE_P(
    Names, WindowByName,
    ::testing::Values(NameCase{"guest,portal.example.com", "Quarn Remote Control Setup - Guest",
                               WizardIcon::Guest},
                      NameCase{"host,portal.example.com,09KEY", "Quarn Remote Control Setup - Host",
                               WizardIcon::Host},
                      NameCase{"QuarnSetup", "Quarn Remote Control Setup", WizardIcon::Setup}));

// Checks that the accept box keeps gating Next over repeated checks and unchecks, not just the
// first one.
TEST_F(WizardWindowTest, TheAcceptBoxGatesNextEachTimeItChanges) {
    Open("guest,portal.example.com");
    LicensePage& license = window->Wizard().License();
    EXPECT_EQ(window->Wizard().currentPage(), &license);
    EXPECT_FALSE(license.AcceptBox().isChecked());
    EXPECT_FALSE(Button(QWizard::BackButton).isVisible());
    EXPECT_TRUE(Button(QWizard::CancelButton).isEnabled());

    // Three rounds: Next is disabled before each check, enabled after it, and disabled again by
    // the uncheck that ends the round.
    for (int round = 0; round < 3; ++round) {
        EXPECT_FALSE(Button(QWizard::NextButton).isEnabled()) << round;
        QTest::mouseClick(&license.AcceptBox(), Qt::LeftButton);
        EXPECT_TRUE(Button(QWizard::NextButton).isEnabled()) << round;
        QTest::mouseClick(&license.AcceptBox(), Qt::LeftButton);
    }
    EXPECT_FALSE(Button(QWizard::NextButton).isEnabled());
    EXPECT_FALSE(Button(QWizard::FinishButton).isVisible());
    // Between the page and the buttons nothing shows but the window's own colour.
    const QImage shown = window->Frame().grab().toImage();
    // The gap's top is the page's bottom edge and its bottom is Cancel's top edge, both mapped
    // into frame coordinates. The loop skips one row at each end and samples only the middle
    // column.
    const int gapTop =
        window->Frame().mapFromGlobal(license.mapToGlobal(QPoint(0, license.height()))).y();
    const int gapBottom =
        window->Frame().mapFromGlobal(Button(QWizard::CancelButton).mapToGlobal(QPoint(0, 0))).y();
    ASSERT_LT(gapTop, gapBottom);
    for (int y = gapTop + 1; y < gapBottom - 1; ++y) {
        EXPECT_EQ(shown.pixel(shown.width() / 2, y), window->Frame().Look().colours.menu.rgb())
            << y;
    }
    EXPECT_EQ(license.AcceptBox().text(),
              QStringLiteral("I &accept the terms in the License Agreement"));
}

TEST_F(WizardWindowTest, TheLicenseShowsAsReadOnlyRichTextWithTheMachinesFonts) {
    Open("guest,portal.example.com");
    QTextBrowser& view = window->Wizard().License().View();

    EXPECT_FALSE(QFontDatabase::families().isEmpty());
    EXPECT_FALSE(QFontInfo(view.font()).family().isEmpty());
    // Neither typing nor keyboard selection may reach the text; mouse selection and links are not
    // checked here.
    EXPECT_EQ(view.textInteractionFlags() & (Qt::TextEditable | Qt::TextSelectableByKeyboard), 0);
    const QString shown = view.toPlainText().simplified();
    EXPECT_TRUE(
        shown.startsWith(QStringLiteral("QUARN REMOTE CONTROL - LICENSE AGREEMENT Please read")));
    // Both sides are simplified, so only words and their order must match the licence resource,
    // not line breaks or spacing.
    EXPECT_EQ(shown, QString::fromUtf8(resources::LicenseText().data()).simplified());
    // Something of it is drawn: the view is not one flat colour.
    const QImage drawn = view.viewport()->grab().toImage();
    // The pixel at (1,1) is taken as the background; any pixel that differs counts as drawn text.
    const QColor background = drawn.pixelColor(1, 1);
    bool inked = false;
    for (int y = 0; y < drawn.height() && !inked; ++y) {
        for (int x = 0; x < drawn.width() && !inked; ++x)
            inked = drawn.pixelColor(x, y) != background;
    }
    EXPECT_TRUE(inked);
}

TEST(LicenseRichText, TitleAndHeadingsAreBoldAndMarkupInTheTextStaysText) {
    QTextDocument document;
    document.setHtml(
        LicenseRichText("AGREEMENT <ONE>\n\nIntro line one\nand two.\n\n"
                        "1. Heading & more\n   Body <b>not bold</b>\n   goes on.\n"));

    // The input yields three blocks: the title, the intro with its line break joined by a space,
    // and the numbered heading, whose indented body follows after a line separator (U+2028).
    ASSERT_EQ(document.blockCount(), 3);
    const auto block = [&](int number) { return document.findBlockByNumber(number); };
    EXPECT_EQ(block(0).text(), QStringLiteral("AGREEMENT <ONE>"));
    EXPECT_EQ(block(1).text(), QStringLiteral("Intro line one and two."));
    // Markup written in the licence, such as <b>, stays literal text and the & survives unescaped
    // in the output.
    EXPECT_EQ(block(2).text(),
              QStringLiteral("1. Heading & more\u2028Body <b>not bold</b> goes on."));
    const auto boldAt = [&](int number, int offset) {
        QTextCursor cursor(block(number));
        // The cursor is set one past the offset because charFormat reports the character before
        // the cursor. Offset 20 in block 2 is the "d" of "Body" (heading 0-16, separator 17),
        // which must not be bold.
        cursor.setPosition(block(number).position() + offset + 1);
        return cursor.charFormat().fontWeight() == QFont::Bold;
    };
    EXPECT_TRUE(boldAt(0, 0));
    // The title is centred as well as bold.
    EXPECT_EQ(block(0).blockFormat().alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
    EXPECT_FALSE(boldAt(1, 0));
    EXPECT_TRUE(boldAt(2, 0));
    EXPECT_FALSE(boldAt(2, 20));
}

// Cancel on the licence page reports LicenseDeclined even with the box checked, and writes no
// setup log to the sandbox root.
TEST_F(WizardWindowTest, CancelBeforeTheRunClosesTheWindowWithoutARun) {
    Open("guest,portal.example.com");
    QTest::mouseClick(&window->Wizard().License().AcceptBox(), Qt::LeftButton);

    QTest::mouseClick(&Button(QWizard::CancelButton), Qt::LeftButton);

    EXPECT_FALSE(window->Open());
    EXPECT_EQ(window->Wizard().ExitStatus(), exit_status::LicenseDeclined);
    EXPECT_FALSE(boost::filesystem::exists(sandbox.Root() / "QuarnSetup.log"));
}

// Both an interrupt and a close request end the window before any run, each on a freshly opened
// window.
TEST_F(WizardWindowTest, AnInterruptOrACloseRequestBeforeTheRunActsAsCancel) {
    Open("host,portal.example.com,09KEY");
    window->Wizard().Interrupt();
    EXPECT_FALSE(window->Open());

    Open("host,portal.example.com,09KEY");
    window->Frame().close();
    EXPECT_FALSE(window->Open());
    EXPECT_EQ(window->Wizard().ExitStatus(), exit_status::LicenseDeclined);
}

}  // namespace
