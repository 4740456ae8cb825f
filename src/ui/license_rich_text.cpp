/*
 * Builds the licence's rich text by splitting the plain text into blocks at blank or
 * whitespace-only lines and rendering each block as one paragraph, the first as a centred bold
 * title.
 */
#include "ui/license_rich_text.h"

#include <QRegularExpression>
#include <QStringList>

namespace ui {

namespace {

// Trims each line and joins the lines with single spaces before escaping, so the lines "a < b" and
// "  c" become "a &lt; b c" and any markup in the licence shows as written.
QString Escaped(const QStringList& lines) {
    QStringList trimmed;
    for (const QString& line : lines) trimmed << line.trimmed();
    return trimmed.join(QLatin1Char(' ')).toHtmlEscaped();
}

// One block of lines between blank lines; the first block is the title.
QString BlockHtml(const QStringList& lines, bool title) {
    static const QRegularExpression heading(QStringLiteral("^\\d+\\.\\s"));
    if (title) return QStringLiteral("<p align=\"center\"><b>%1</b></p>").arg(Escaped(lines));
    // A block that opens with "3. Scope" keeps that line bold above the rest of the block; a
    // one-line heading block gets an empty second part.
    if (heading.match(lines.front()).hasMatch()) {
        return QStringLiteral("<p><b>%1</b><br>%2</p>")
            .arg(Escaped({lines.front()}), Escaped(lines.mid(1)));
    }
    return QStringLiteral("<p>%1</p>").arg(Escaped(lines));
}

}  // namespace

QString LicenseRichText(std::string_view plainText) {
    const QString text =
        QString::fromUtf8(plainText.data(), static_cast<qsizetype>(plainText.size()));
    QString html = QStringLiteral("<html><body>");
    QStringList block;
    bool title = true;
    const auto flush = [&] {
        // An empty block is skipped, so runs of blank lines make no empty paragraphs, and title
        // turns false only after a real block.
        if (block.isEmpty()) return;
        html += BlockHtml(block, title);
        title = false;
        block.clear();
    };
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.trimmed().isEmpty()) {
            flush();
        } else {
            block << line;
        }
    }
    flush();
    return html + QStringLiteral("</body></html>");
}

}  // namespace ui
