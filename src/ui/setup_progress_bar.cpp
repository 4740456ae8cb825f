#include "ui/setup_progress_bar.h"

#include <algorithm>

namespace ui {

SetupProgressBar::SetupProgressBar(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
    Show();
}

void SetupProgressBar::SetMarqueeStyle(bool marquee) {
    m_marquee = marquee;
    m_animating = false;
    Show();
}

bool SetupProgressBar::StartMarquee() {
    if (!m_marquee) return false;
    m_animating = true;
    Show();
    return true;
}

void SetupProgressBar::SetRangeMaximum(int maximum) {
    m_maximum = maximum;
    m_position = std::clamp(m_position, 0, std::max(m_maximum, 0));
    Show();
}

void SetupProgressBar::SetPosition(int position) {
    m_position = std::clamp(position, 0, std::max(m_maximum, 0));
    Show();
}

void SetupProgressBar::SetStepIncrement(int step) {
    m_step = step;
}

void SetupProgressBar::Show() {
    if (m_animating) {
        setRange(0, 0);  // Qt's busy indicator
        return;
    }
    // A marquee bar that is not yet moving shows nothing; the value follows the range, since
    // setRange drops a value outside it.
    setRange(0, std::max(m_maximum, 1));
    setValue(m_marquee ? 0 : m_position);
}

}  // namespace ui
