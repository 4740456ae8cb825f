#pragma once

#include <QFont>
#include <QIcon>
#include <QSize>
#include <QString>

#include "ui/system_colours.h"

class QFontMetrics;
class QPainter;
class QStyle;

namespace ui {

// The sizes of the painted frame, in pixels.
struct CaptionMetrics {
    int paddedBorder = 4;   // P
    int fixedFrame = 3;     // F
    int buttonHeight = 22;  // C: the caption is as tall as a caption button would be
    int smallIcon = 16;     // cx and cy

    int BottomBand() const { return 2 * paddedBorder + fixedFrame; }
    int CaptionBand() const { return BottomBand() + buttonHeight; }
    // Each side band, for a client area of the given width centred in the window.
    static int SideBand(int windowWidth, int clientWidth) {
        return (windowWidth - clientWidth) / 2;
    }
};

CaptionMetrics MetricsOf(const QStyle& style);

// What the caption shows.
struct CaptionLook {
    SystemColours colours;
    QFont font;
    QIcon icon;  // may be null: the title then starts where it always does
    QString title;
};

// Paints a window of the given size as a flat frame around a client area of clientWidth: every
// band in the menu colour, the icon and the title in the caption band, and a one-pixel outline
// whose colour, like the title's, tells whether the window is active.
void PaintCaption(QPainter& painter, QSize window, int clientWidth, const CaptionMetrics& metrics,
                  const CaptionLook& look, bool active);

// The title as it fits into width: whole, or cut after its last word that fits, followed by an
// ellipsis. A first word too long for the width is cut where it overflows.
QString ElideAtWord(const QString& title, const QFontMetrics& metrics, int width);

}  // namespace ui
