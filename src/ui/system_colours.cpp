/*
 * Turns a palette into the wizard's colours, and paints a view's Base role in the menu colour
 * taken from them.
 */
#include "ui/system_colours.h"

#include <QWidget>

namespace ui {

SystemColours ColoursOf(const QPalette& palette) {
    // The brace order must match the struct's fields; the gray text alone comes from the Disabled
    // group.
    return {palette.color(QPalette::Active, QPalette::Window),
            palette.color(QPalette::Active, QPalette::WindowText),
            palette.color(QPalette::Disabled, QPalette::WindowText),
            palette.color(QPalette::Active, QPalette::Shadow),
            palette.color(QPalette::Active, QPalette::Mid)};
}

void UseMenuBackground(QWidget& view, const SystemColours& colours) {
    QPalette palette = view.palette();
    palette.setColor(QPalette::Base, colours.menu);
    view.setPalette(palette);
}

}  // namespace ui
