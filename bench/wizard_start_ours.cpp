// The setup's start as far as its wizard showing, for wizard_start_bench: the display check, the
// application with the setup's style, the window with its pages, title and icon.
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QTimer>
#include <QWindow>

#include "platform/platform.h"
#include "ui/caption_frame.h"
#include "ui/display.h"
#include "ui/wizard_window.h"

int main(int argc, char** argv) {
    if (!ui::DisplayAvailable()) return 1;
    QApplication application(argc, argv);
    ui::UseWizardStyle(application);
    ui::WizardWindow window(platform::LinuxPlatform());
    window.Show();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (window.Frame().windowHandle() == nullptr || !window.Frame().windowHandle()->isExposed()) return;
        std::puts("shown");
        std::fflush(stdout);
        std::_Exit(0);
    });
    poll.start(0);
    return QApplication::exec();
}
