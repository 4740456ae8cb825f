#pragma once

#include <string>

#include <QTextBrowser>

namespace ui {

// The progress page's log: read-only, without undo, caret or selection, growing only at its end.
// Every line goes in as plain text, so a line that looks like markup shows as it came. Its one
// link, the portal notice's, opens through the desktop; a click never navigates the view itself.
// Threads: the user-interface thread only.
class LogView : public QTextBrowser {
public:
    explicit LogView(QWidget* parent = nullptr);

    // Adds text at the end, in the plain look, and scrolls to it.
    void AppendText(const std::string& text);
    // Adds the bold notice that the guest is installed, with the link "My Devices" to portalUrl.
    void AppendPortalNotice(const std::string& portalUrl);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Insert(const QString& text, const QTextCharFormat& format);
};

// Opens a link of the log in the user's browser. Only web addresses are opened: the address
// comes from the portal, and the desktop would open any other kind of target with whatever
// program it chooses.
void OpenPortalLink(const QUrl& link);

}  // namespace ui
