#include "ui/wizard_front_end.h"

#include <QApplication>
#include <QSocketNotifier>

#include "platform/platform.h"
#include "ui/setup_wizard.h"
#include "ui/cancel_signals.h"
#include "ui/wizard_window.h"

namespace ui {

int RunWizardFrontEnd(int& argc, char** argv) {
    const CancelSignals signals;
    QApplication application(argc, argv);
    UseWizardStyle(application);
    WizardWindow window(platform::LinuxPlatform());
    QSocketNotifier interrupts(signals.Fd(), QSocketNotifier::Read);
    QObject::connect(&interrupts, &QSocketNotifier::activated, &window.Wizard(), [&] {
        if (signals.Take()) window.Wizard().Interrupt();
    });
    window.Show();
    QApplication::exec();
    return window.Wizard().ExitStatus();
}

}  // namespace ui
