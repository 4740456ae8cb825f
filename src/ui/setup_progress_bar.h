#pragma once

#include <QProgressBar>

namespace ui {

// A progress bar that works as the page's messages expect: a marquee style that shows motion only
// once its animation is started, a range from 0, a position kept within it and a step increment.
// A QProgressBar shows motion by an empty range, which would lose the range and the position; this
// bar keeps both, so leaving the marquee shows them again.
// Threads: the user-interface thread only.
class SetupProgressBar : public QProgressBar {
public:
    explicit SetupProgressBar(QWidget* parent = nullptr);

    // Switching the style in either direction stops the animation.
    void SetMarqueeStyle(bool marquee);
    // Starts the animation when the bar has the marquee style; whether it has.
    bool StartMarquee();
    void SetRangeMaximum(int maximum);
    // Kept within the range, as the bar shows it.
    void SetPosition(int position);
    void SetStepIncrement(int step);

    bool MarqueeStyle() const { return m_marquee; }
    bool MarqueeRunning() const { return m_animating; }
    int RangeMaximum() const { return m_maximum; }
    int Position() const { return m_position; }
    int StepIncrement() const { return m_step; }

private:
    void Show();

    bool m_marquee = false;
    bool m_animating = false;
    int m_maximum = 100;
    int m_position = 0;
    int m_step = 10;
};

}  // namespace ui
