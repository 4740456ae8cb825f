#pragma once

#include <optional>

#include <QPoint>
#include <QWidget>

#include "ui/caption_painter.h"

namespace ui {

// A window without the window manager's decorations that draws its own flat frame and caption
// around one content widget, which it keeps clear of the caption. Dragging the caption moves the
// window. A request to close the window goes to the owner through closeRequested; the frame
// closes only when told to.
class CaptionFrame : public QWidget {
    Q_OBJECT

public:
    CaptionFrame(QWidget* content, CaptionLook look, QWidget* parent = nullptr);

    const CaptionLook& Look() const { return m_look; }
    const CaptionMetrics& Metrics() const { return m_metrics; }
    QWidget& Content() const { return *m_content; }

    // Closes the window for good.
    void Dismiss();

Q_SIGNALS:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QWidget* m_content;
    CaptionLook m_look;
    CaptionMetrics m_metrics;
    std::optional<QPoint> m_dragOffset;  // from the window's corner to the pointer, while dragging
    bool m_dismissed = false;
};

}  // namespace ui
