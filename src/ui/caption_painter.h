#pragma once

#include <QFont>
#include <QIcon>
#include <QSize>
#include <QString>

#include "ui/caption_metrics.h"
#include "ui/system_colours.h"

class QFontMetrics;
class QPainter;
class QStyle;

namespace ui {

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
