#pragma once

#include <memory>

#include <QIcon>

#include "platform/platform.h"
#include "ui/wizard_title.h"

class QApplication;

namespace ui {

class CaptionFrame;
class SetupWizard;

// The look every copy of the setup has, whatever the desktop's theme: one style and its palette.
void UseWizardStyle(QApplication& application);

// The icon of a wizard title, 96 by 96 pixels, compiled into the program.
QIcon IconOf(WizardIcon icon);

// The setup's window: the wizard inside a frame that paints its caption, titled and with the icon
// for the side that the executable's name promises. Closing the window (Cancel before the run,
// Finish after it) ends it; a request to close it from the desktop acts as Cancel or Finish would.
class WizardWindow {
public:
    explicit WizardWindow(platform::Platform platform);
    ~WizardWindow();

    WizardWindow(const WizardWindow&) = delete;
    WizardWindow& operator=(const WizardWindow&) = delete;

    CaptionFrame& Frame() const { return *m_frame; }
    SetupWizard& Wizard() const { return *m_wizard; }

    void Show();
    // Whether the window is open (shown and not yet closed).
    bool Open() const;

private:
    SetupWizard* m_wizard = nullptr;
    std::unique_ptr<CaptionFrame> m_frame;
};

}  // namespace ui
