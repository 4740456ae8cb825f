/*
 * Runs the wizard under Qt. The application is made only once SystemQt has been prepared, and then
 * the window is shown. A socket notifier watches the signals' descriptor and passes each interrupt
 * it takes to the wizard while the event loop runs.
 */
#include "ui/wizard_front_end.h"

#include <QApplication>
#include <QSocketNotifier>

#include "ui/cancel_signals.h"
#include "ui/setup_wizard.h"
#include "ui/system_qt.h"
#include "ui/wizard_window.h"

namespace ui {

std::optional<int> RunWizardFrontEnd(const platform::Platform& platform, std::string& reason) {
    const CancelSignals signals;
    SystemQt qt;
    if (QString why; !qt.Prepare(why)) {
        reason = why.toStdString();
        return std::nullopt;
    }
    QApplication application(qt.Argc(), qt.Argv());
    qt.KeepToSystemFolder();
    UseWizardStyle(application);
    WizardWindow window(platform);
    QSocketNotifier interrupts(signals.Ready(), QSocketNotifier::Read);
    QObject::connect(&interrupts, &QSocketNotifier::activated, &window.Wizard(), [&] {
        if (signals.Take()) window.Wizard().Interrupt();
    });
    window.Show();
    QApplication::exec();
    // The status is read after exec returns, once the wizard has closed.
    return window.Wizard().ExitStatus();
}

}  // namespace ui
