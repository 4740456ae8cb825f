// The setup's start as far as its wizard showing, for wizard_start_bench: the application with the
// setup's style, the window with its pages, title and icon. The display check is left out: the
// bench runs on Qt's offscreen platform, which needs no X display.
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QTimer>
#include <QWindow>

#include "platform/platform.h"
#include "ui/caption_frame.h"
#include "ui/wizard_window.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ui::UseWizardStyle(application);
    ui::WizardWindow window(platform::LinuxPlatform());
    window.Show();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (window.Frame().windowHandle() == nullptr || !window.Frame().windowHandle()->isExposed())
            return;
        std::puts("shown");
        std::fflush(stdout);
        std::_Exit(0);
    });
    poll.start(0);
    return QApplication::exec();
}
