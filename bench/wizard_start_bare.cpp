// A bare QWizard with one empty page, started until it shows, for wizard_start_bench.
#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QTimer>
#include <QWindow>
#include <QWizard>
#include <QWizardPage>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWizard wizard;
    wizard.addPage(new QWizardPage);
    wizard.show();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (wizard.windowHandle() == nullptr || !wizard.windowHandle()->isExposed()) return;
        std::puts("shown");
        std::fflush(stdout);
        std::_Exit(0);
    });
    poll.start(0);
    return QApplication::exec();
}
