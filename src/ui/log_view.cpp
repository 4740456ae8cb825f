/*
 * Keeps the progress log as a read-only browser that grows only at its end. Both append methods go
 * through Insert, which writes at the document's end in a given format and scrolls down. A click
 * on the portal link reaches OpenPortalLink through anchorClicked instead of navigating the view.
 */
#include "ui/log_view.h"

#include <QDesktopServices>
#include <QScrollBar>
#include <QTextCursor>

namespace ui {

namespace {

const QString kNoticeStart = QStringLiteral("\nThe Guest (Support Console) is installed. Open ");
const QString kLinkLabel = QStringLiteral("My Devices");
const QString kNoticeEnd = QStringLiteral(" in the Portal and connect to the device.\n");

QTextCharFormat Bold() {
    QTextCharFormat format;
    format.setFontWeight(QFont::Bold);
    return format;
}

}  // namespace

LogView::LogView(QWidget* parent) : QTextBrowser(parent) {
    // With link opening off, the browser never loads a clicked target into itself; the click only
    // emits anchorClicked.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    // Links only: no caret, no selection, and keys scroll the view instead of moving through it.
    setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    connect(this, &QTextBrowser::anchorClicked, this, &OpenPortalLink);
}

void LogView::AppendText(const std::string& text) {
    Insert(QString::fromStdString(text), QTextCharFormat());
}

void LogView::AppendPortalNotice(const std::string& portalUrl) {
    QTextCharFormat link = Bold();
    link.setAnchor(true);
    link.setAnchorHref(QString::fromStdString(portalUrl));
    link.setFontUnderline(true);
    link.setForeground(palette().link());
    Insert(kNoticeStart, Bold());
    Insert(kLinkLabel, link);
    Insert(kNoticeEnd, Bold());
}

void LogView::Insert(const QString& text, const QTextCharFormat& format) {
    // A fresh cursor at the end, not the view's own, so text lands at the end wherever the user
    // clicked.
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(text, format);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

// A click on the link leaves it selected; the log shows no selection.
void LogView::mouseReleaseEvent(QMouseEvent* event) {
    QTextBrowser::mouseReleaseEvent(event);
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection()) return;
    cursor.clearSelection();
    setTextCursor(cursor);
}

void OpenPortalLink(const QUrl& link) {
    const QString scheme = link.scheme();
    const bool web = scheme == QLatin1String("https") || scheme == QLatin1String("http");
    if (!link.isValid() || !web || link.host().isEmpty()) return;
    QDesktopServices::openUrl(link);
}

}  // namespace ui
