// The painted frame: its bands, the icon and title, the outline for an active and an inactive
// window, and the frame as a window that keeps its content clear and moves with its caption.
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include "ui/caption_frame.h"
#include "ui/caption_painter.h"
#include "ui/wizard_window.h"

using namespace ui;

namespace {

// Any pixel still this colour after painting was left alone, which is how the client area is
// checked.
const QColor kClient(1, 2, 3);  // never painted by the frame
const QString kTitle = QStringLiteral("Quarn Remote Control Setup - Guest");

// By default the look uses the guest icon and the full title; tests pass a null QIcon or an empty
// QString to paint without them.
CaptionLook Look(QIcon icon = IconOf(WizardIcon::Guest), QString title = kTitle) {
    return {ColoursOf(QApplication::palette()), QApplication::font(), std::move(icon),
            std::move(title)};
}

// The image is filled with kClient first, so every pixel PaintCaption does not touch keeps that
// colour.
QImage Paint(QSize size, int clientWidth, const CaptionLook& look, bool active,
             const CaptionMetrics& metrics = CaptionMetrics{}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(kClient);
    QPainter painter(&image);
    PaintCaption(painter, size, clientWidth, metrics, look, active);
    return image;
}

// How many pixels of the rectangle have exactly this colour, as 8-bit channels.
int Count(const QImage& image, const QRect& area, const QColor& colour) {
    // The bounds are inclusive because QRect's bottom and right are top plus height minus one.
    // RGB32 pixels and QColor::rgb() both carry an opaque alpha, so the comparison is exact.
    int found = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            found += image.pixel(x, y) == colour.rgb() ? 1 : 0;
    }
    return found;
}

// A look whose title is drawn without smoothing, so that its pixels have the text colour alone.
CaptionLook Crisp(CaptionLook look) {
    // With antialiasing, the glyph edges would blend with the menu colour and the exact colour
    // counts would miss them.
    look.font.setStyleStrategy(QFont::NoAntialias);
    return look;
}

// The later tests tell outline, text and bands apart by exact colour, so these pairs must differ.
// The font must also give the title a nonzero width, or no text would be drawn.
TEST(CaptionPainting, TheLookHasDistinctColoursAndAResolvedFont) {
    const SystemColours colours = ColoursOf(QApplication::palette());
    EXPECT_NE(colours.activeBorder, colours.inactiveBorder);
    EXPECT_NE(colours.captionText, colours.grayText);
    EXPECT_NE(colours.menu, colours.activeBorder);
    EXPECT_NE(colours.menu, colours.captionText);
    // Offscreen text is drawn only with fonts the machine has.
    const QFontInfo font(QApplication::font());
    EXPECT_FALSE(font.family().isEmpty());
    EXPECT_GT(QFontMetrics(QApplication::font()).horizontalAdvance(kTitle), 0);
}

// With a window 420 wide and a client 400 wide, the side band is 10. Each band rectangle starts at
// 1 and is one pixel short, so the one-pixel outline is left out. The left band is then x 1 to 9,
// 9 columns by 298 rows.
TEST(CaptionPainting, EveryBandIsMenuColouredAndTheClientIsLeftAlone) {
    const CaptionMetrics metrics;
    const QSize size(420, 300);
    const int side = CaptionMetrics::SideBand(420, 400);  // 10
    const QImage image = Paint(size, 400, Look(QIcon(), QString()), true);
    const QColor menu = Look().colours.menu;

    EXPECT_EQ(Count(image, QRect(1, 1, side - 1, 298), menu), (side - 1) * 298);           // left
    EXPECT_EQ(Count(image, QRect(420 - side, 1, side - 1, 298), menu), (side - 1) * 298);  // right
    EXPECT_EQ(Count(image, QRect(1, 1, 418, metrics.CaptionBand() - 1), menu),
              418 * (metrics.CaptionBand() - 1));
    EXPECT_EQ(
        Count(image, QRect(1, 300 - metrics.BottomBand(), 418, metrics.BottomBand() - 1), menu),
        418 * (metrics.BottomBand() - 1));
    // The client lies between the bands and must keep kClient in every pixel.
    const QRect client(side, metrics.CaptionBand(), 400,
                       300 - metrics.CaptionBand() - metrics.BottomBand());
    EXPECT_EQ(Count(image, client, kClient), client.width() * client.height());
}

struct ActivationCase {
    bool active;
    friend std::ostream& operator<<(std::ostream& out, const ActivationCase& row) {
        return out << (row.active ? "active" : "inactive");
    }
};

class CaptionActivation : public ::testing::TestWithParam<ActivationCase> {};

TEST_P(CaptionActivation, OutlineAndTitleTakeTheStatesColours) {
    const bool active = GetParam().active;
    const CaptionLook look = Crisp(Look());
    const QImage image = Paint({420, 300}, 400, look, active);
    const QColor border = active ? look.colours.activeBorder : look.colours.inactiveBorder;
    const QColor other = active ? look.colours.inactiveBorder : look.colours.activeBorder;

    // The outline is one pixel wide: the top and bottom rows take 420 each and the two sides take
    // 298 each without the corners, 2*420 + 2*298 = 1436 pixels.
    const int outline = 2 * 420 + 2 * 298;
    const QRect frame(0, 0, 420, 300);
    EXPECT_EQ(
        Count(image, QRect(0, 0, 420, 1), border) + Count(image, QRect(0, 299, 420, 1), border) +
            Count(image, QRect(0, 1, 1, 298), border) + Count(image, QRect(419, 1, 1, 298), border),
        outline);
    // The other state's border colour must appear nowhere in the frame, bands and client included.
    EXPECT_EQ(Count(image, frame, other), 0);

    const CaptionMetrics metrics;
    // The title area starts two small icons from the left and runs from the padded border down to
    // the end of the caption band.
    const QRect title(2 * metrics.smallIcon, metrics.paddedBorder, 420 - 2 * metrics.smallIcon - 1,
                      metrics.CaptionBand() - metrics.paddedBorder);
    const QColor text = active ? look.colours.captionText : look.colours.grayText;
    const QColor notText = active ? look.colours.grayText : look.colours.captionText;
    // More than 20 crisp pixels shows the title was drawn in the state's text colour; none may
    // carry the other state's colour.
    EXPECT_GT(Count(image, title, text), 20);
    EXPECT_EQ(Count(image, title, notText), 0);
}

INSTANTIATE_TEST_SUITE_P(States, CaptionActivation,
                         ::testing::Values(ActivationCase{true}, ActivationCase{false}));

TEST(CaptionPainting, TheIconSitsLeftOfTheTitleWhichStartsAtTheSamePlaceWithoutIt) {
    const CaptionMetrics metrics;
    const int icon = metrics.smallIcon;
    // The rectangle starts half an icon from the left edge. When fewer than half of its pixels
    // keep the menu colour, the icon has been drawn there.
    const QRect iconArea(icon / 2, (metrics.CaptionBand() - icon / 2) / 2, icon, icon);
    const QRect beforeTitle(1, 1, 2 * icon - 1, metrics.CaptionBand() - 1);
    const QColor menu = Look().colours.menu;

    const QImage withIcon = Paint({420, 300}, 400, Look(), true);
    const QImage withoutIcon = Paint({420, 300}, 400, Look(QIcon()), true);

    EXPECT_LT(Count(withIcon, iconArea, menu), iconArea.width() * iconArea.height() / 2);
    EXPECT_EQ(Count(withoutIcon, beforeTitle, menu), beforeTitle.width() * beforeTitle.height());
    const QRect titleBand(2 * icon, 1, 400 - 2 * icon, metrics.CaptionBand() - 1);
    // The title band is the same with and without the icon, so the title's place does not depend
    // on the icon.
    EXPECT_EQ(withIcon.copy(titleBand), withoutIcon.copy(titleBand));
}

TEST(CaptionPainting, ATitleTooLongForTheCaptionIsCutAtAWord) {
    const CaptionMetrics metrics;
    const QFontMetrics font(QApplication::font());
    // The width is two icons plus the advance of a prefix that ends inside a word, so the full
    // title cannot fit.
    const int width =
        2 * metrics.smallIcon + font.horizontalAdvance(QStringLiteral("Quarn Remote Contr"));
    const QImage image = Paint({width, 200}, width - 20, Look(QIcon()), true);

    // Nothing of the title reaches the window's right edge...
    const QRect edge(width - 3, 1, 2, metrics.CaptionBand() - 1);
    EXPECT_EQ(Count(image, edge, Look().colours.menu), edge.width() * edge.height());
    // ...since it ends after the last whole word that fits.
    EXPECT_EQ(ElideAtWord(kTitle, font, width - 2 * metrics.smallIcon),
              QStringLiteral("Quarn Remote\u2026"));
}

struct ElideCase {
    const char* name;
    const char* title;
    // The width tested is this text's advance plus one pixel, so the fitting text just fits.
    const char* fitting;  // the part that must fit, before the ellipsis
    const char* expected;
    friend std::ostream& operator<<(std::ostream& out, const ElideCase& row) {
        return out << row.name;
    }
};

class TitleEliding : public ::testing::TestWithParam<ElideCase> {};

TEST_P(TitleEliding, KeepsWholeWords) {
    const QFontMetrics font(QApplication::font());
    const ElideCase& row = GetParam();
    // Example: for "blanks_before_the_cut_go" the cut falls inside the second word, so that word
    // goes and the blanks before it go too, leaving the first word and the ellipsis. A single word
    // with no blank is cut inside itself.
    const int width = font.horizontalAdvance(QString::fromUtf8(row.fitting)) + 1;
    EXPECT_EQ(ElideAtWord(QString::fromUtf8(row.title), font, width).toStdString(), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Titles, TitleEliding,
    ::testing::Values(ElideCase{"fits", "Quarn Setup", "Quarn Setup", "Quarn Setup"},
                      ElideCase{"cut_after_a_word", "Quarn Remote Control Setup",
                                "Quarn Remote Cont…", "Quarn Remote…"},
                      ElideCase{"blanks_before_the_cut_go", "Quarn   Remote Control",
                                "Quarn   Rem…", "Quarn…"},
                      ElideCase{"one_long_word_is_cut_inside", "Supercalifragilistic", "Supercali…",
                                "Supercali…"}),
    [](const auto& row) { return std::string(row.param.name); });

class CaptionFrameTest : public ::testing::Test {
protected:
    // The content asks for at least 300 by 200; the frame is shown at 100,100 and the test waits
    // until it is exposed, so the geometry and grabs come from a laid-out window.
    CaptionFrameTest() : frame(new QLabel(QStringLiteral("content")), Look()) {
        frame.Content().setMinimumSize(300, 200);
        frame.move(100, 100);
        frame.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&frame));
    }

    CaptionFrame frame;
};

TEST_F(CaptionFrameTest, ContentIsKeptClearOfTheCaptionAndTheBands) {
    const CaptionMetrics& metrics = frame.Metrics();
    const QRect content = frame.Content().geometry();
    // The content starts at the caption band's bottom and ends where the bottom band begins; its
    // left edge is the side band computed from the frame and content widths.
    EXPECT_EQ(content.top(), metrics.CaptionBand());
    EXPECT_EQ(frame.height() - content.bottom() - 1, metrics.BottomBand());
    EXPECT_EQ(content.left(), CaptionMetrics::SideBand(frame.width(), content.width()));
    // The window is frameless, so the caption seen is the one the frame paints itself.
    EXPECT_TRUE(frame.windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(frame.windowTitle(), kTitle);

    const QImage shown = frame.grab().toImage();
    // A point 10 pixels from the right and 2 down lies in the caption band, to the right of the
    // title, and must be menu-coloured in the grab.
    EXPECT_EQ(shown.pixel(frame.width() - 10, 2), Look().colours.menu.rgb());
}

TEST_F(CaptionFrameTest, DraggingTheCaptionMovesTheWindowAndDraggingElsewhereDoesNot) {
    const QPoint start = frame.pos();
    // Pressing at (60, 5) is inside the caption; moving to (90, 25) must move the window by the
    // same (30, 20).
    QTest::mousePress(&frame, Qt::LeftButton, {}, QPoint(60, 5));
    QTest::mouseMove(&frame, QPoint(90, 25));
    QTest::mouseRelease(&frame, Qt::LeftButton, {}, QPoint(90, 25));
    EXPECT_EQ(frame.pos(), start + QPoint(30, 20));

    const QPoint moved = frame.pos();
    const int below = frame.Metrics().CaptionBand() + 2;
    // At x 2, just below the caption band, the point lies in the side band and not the caption, so
    // dragging there must not move the window.
    QTest::mousePress(&frame, Qt::LeftButton, {}, QPoint(2, below));
    QTest::mouseMove(&frame, QPoint(40, below + 30));
    QTest::mouseRelease(&frame, Qt::LeftButton, {}, QPoint(40, below + 30));
    EXPECT_EQ(frame.pos(), moved);
}

TEST_F(CaptionFrameTest, ActivationRepaintsTheOutline) {
    const SystemColours& colours = frame.Look().colours;
    // A second window that can take activation away from the frame.
    QWidget other;
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));

    frame.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&frame));
    // (0, 50) lies on the left outline below the caption, where the border colour shows the
    // activation state.
    EXPECT_EQ(frame.grab().toImage().pixel(0, 50), colours.activeBorder.rgb());

    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    EXPECT_EQ(frame.grab().toImage().pixel(0, 50), colours.inactiveBorder.rgb());
}

TEST_F(CaptionFrameTest, ACloseRequestIsPassedOnAndOnlyDismissCloses) {
    int requests = 0;
    QObject::connect(&frame, &CaptionFrame::closeRequested, [&requests] { ++requests; });
    // A close request only emits closeRequested once and leaves the frame visible.
    frame.close();
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(frame.isVisible());

    // Dismiss hides the frame without emitting closeRequested again.
    frame.Dismiss();
    EXPECT_FALSE(frame.isVisible());
    EXPECT_EQ(requests, 1);
}

}  // namespace
