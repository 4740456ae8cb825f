#pragma once

#include <QColor>
#include <QPalette>

namespace ui {

// The few colours of the wizard's flat look, taken from the application's palette: the frame and
// the text views share the menu colour, and the caption's text and outline tell whether the window
// is active.
struct SystemColours {
    QColor menu;
    QColor captionText;
    QColor grayText;
    QColor activeBorder;
    QColor inactiveBorder;
};

SystemColours ColoursOf(const QPalette& palette);

// A read-only text view in the menu colour, as both pages show theirs.
void UseMenuBackground(QWidget& view, const SystemColours& colours);

}  // namespace ui
