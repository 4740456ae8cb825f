/*
 * Supplies the painted frame's sizes and drawing. MetricsOf takes the caption height and icon size
 * from the style. PaintCaption fills the four bands around the client area, then draws the icon,
 * the title and a one-pixel outline. ElideAtWord shortens the title so it fits the space the
 * painter gives it.
 */
#include "ui/caption_painter.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

namespace ui {

namespace {

const QString kEllipsis = QStringLiteral("\u2026");

}  // namespace

CaptionMetrics MetricsOf(const QStyle& style) {
    CaptionMetrics metrics;
    // Only these two come from the style. paddedBorder and fixedFrame keep their defaults of 4 and
    // 3, so the bottom band is 2 * 4 + 3 = 11.
    metrics.buttonHeight = style.pixelMetric(QStyle::PM_TitleBarHeight);
    metrics.smallIcon = style.pixelMetric(QStyle::PM_SmallIconSize);
    return metrics;
}

QString ElideAtWord(const QString& title, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(title) <= width) return title;
    // The search starts at the last space and steps back to earlier spaces. A space at index 0 is
    // never used, because end must stay above 0.
    for (qsizetype end = title.lastIndexOf(QLatin1Char(' ')); end > 0;
         end = title.lastIndexOf(QLatin1Char(' '), end - 1)) {
        // For "one two three" this tries "one two…", then "one…".
        const QString shortened = title.left(end).trimmed() + kEllipsis;
        if (metrics.horizontalAdvance(shortened) <= width) return shortened;
    }
    // When no word boundary fits, Qt elides character by character.
    return metrics.elidedText(title, Qt::ElideRight, width);
}

void PaintCaption(QPainter& painter, QSize window, int clientWidth, const CaptionMetrics& metrics,
                  const CaptionLook& look, bool active) {
    const int width = window.width();
    const int height = window.height();
    // A 300-pixel window around a 286-pixel client gives 7, matching the frame's side margins of 4
    // + 3.
    const int side = CaptionMetrics::SideBand(width, clientWidth);
    const int top = metrics.CaptionBand();
    const int bottom = metrics.BottomBand();
    const QColor& menu = look.colours.menu;
    // Only the bands are filled, so the content widget's area is left to the content to paint.
    painter.fillRect(0, 0, side, height, menu);
    painter.fillRect(width - side, 0, side, height, menu);
    painter.fillRect(0, 0, width, top, menu);
    painter.fillRect(0, height - bottom, width, bottom, menu);

    const int icon = metrics.smallIcon;
    // Without an icon, the title still starts at TitleLeft, leaving the icon's space empty.
    if (!look.icon.isNull())
        look.icon.paint(&painter, metrics.IconLeft(), metrics.IconTop(), icon, icon);

    // The title runs from twice the icon size to the right edge, down to the caption band's last
    // row.
    const QRect titleArea(QPoint(metrics.TitleLeft(), metrics.paddedBorder),
                          QPoint(width - 1, top - 1));
    painter.setFont(look.font);
    painter.setPen(active ? look.colours.captionText : look.colours.grayText);
    painter.drawText(titleArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     ElideAtWord(look.title, QFontMetrics(look.font), titleArea.width()));

    painter.setPen(active ? look.colours.activeBorder : look.colours.inactiveBorder);
    painter.setBrush(Qt::NoBrush);
    // Width and height minus 1 keep the outline's right and bottom lines inside the widget.
    painter.drawRect(0, 0, width - 1, height - 1);
}

}  // namespace ui
