#include "ui/caption_frame.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWindow>

namespace ui {

CaptionFrame::CaptionFrame(QWidget* content, CaptionLook look, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      m_content(content),
      m_look(std::move(look)),
      m_metrics(MetricsOf(*style())) {
    const int side = m_metrics.paddedBorder + m_metrics.fixedFrame;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(side, m_metrics.CaptionBand(), side, m_metrics.BottomBand());
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_content->setParent(this, Qt::Widget);
    layout->addWidget(m_content);
    // For the task bar and the window switcher; the window manager draws no caption of its own.
    setWindowTitle(m_look.title);
    setWindowIcon(m_look.icon);
}

void CaptionFrame::Dismiss() {
    m_dismissed = true;
    close();
}

void CaptionFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    PaintCaption(painter, size(), m_content->width(), m_metrics, m_look, isActiveWindow());
}

void CaptionFrame::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ActivationChange) update();
    QWidget::changeEvent(event);
}

// The owner may dismiss the frame while it handles the request, from inside this very close,
// which Qt would not start a second time.
void CaptionFrame::closeEvent(QCloseEvent* event) {
    if (!m_dismissed) Q_EMIT closeRequested();
    event->setAccepted(m_dismissed);
}

void CaptionFrame::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || event->position().y() >= m_metrics.CaptionBand()) {
        QWidget::mousePressEvent(event);
        return;
    }
    // The window manager moves the window where it can; elsewhere the frame follows the pointer.
    if (windowHandle() != nullptr && windowHandle()->startSystemMove()) return;
    m_dragOffset = event->globalPosition().toPoint() - pos();
}

void CaptionFrame::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragOffset) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    move(event->globalPosition().toPoint() - *m_dragOffset);
}

void CaptionFrame::mouseReleaseEvent(QMouseEvent* event) {
    m_dragOffset.reset();
    QWidget::mouseReleaseEvent(event);
}

}  // namespace ui
