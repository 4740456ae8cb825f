// How the wizard's event loop keeps up while a download posts its progress to the page. Prints
// the worst delay of a 10 ms timer tick on the page's thread while a 1 GiB download from a local
// portal reports its progress to the shown progress page, and:
//   ratio tick_delay_download_vs_idle   worst delay during the download / worst delay of the same
//                                       loop, idle, for as long
// The page must stay responsive: the worst delay is to stay under 50 ms.
// Needs root (the portal listens on port 443 of a loopback address of its own).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "engine/transfer_progress.h"
#include "install/downloader.h"
#include "platform/linux/linux_platform.h"
#include "support/dev_portal.h"
#include "support/logged_run.h"
#include "support/sandbox.h"
#include "ui/progress_page.h"
#include "ui/wizard_window.h"

#include "payload_file.h"

using namespace engine;
using namespace install;

namespace {

constexpr int kTickMs = 10;

// Runs the event loop until done() holds, and returns the worst lateness of a tick, in ms.
double WorstTickDelay(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.elapsed();
    qint64 worst = 0;
    QEventLoop loop;
    QTimer ticks;
    ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last - kTickMs);
        last = now;
        if (done()) loop.quit();
    });
    ticks.start(kTickMs);
    loop.exec();
    return static_cast<double>(worst);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    ui::UseWizardStyle(application);
    Sandbox sandbox;
    TestPki pki(sandbox.Root() / "pki");
    DevPortal portal(pki);
    MakePayloadFile((portal.FilesFolder() / "big.msi").string(), 1ull << 30);

    ui::ProgressPage page(platform::LinuxPlatform());
    page.resize(500, 300);
    page.show();
    // A run that is never started: the page's relay and the run's transfer progress, as a run's
    // download uses them.
    RunContext run = LoggedRun(page.Relay(), platform::LinuxPlatform());
    const std::string target = (sandbox.Root() / "msi").string();
    Downloader downloader(portal.Url("/files/big.msi"), target, run.transferProgress,
                          platform::LinuxPlatform().certificates);

    std::atomic<bool> finished{false};
    const auto started = std::chrono::steady_clock::now();
    std::thread download([&] {
        if (downloader.Download() != 0) std::fprintf(stderr, "the download failed\n");
        finished = true;
    });
    const double busy = WorstTickDelay([&] { return finished.load(); });
    download.join();
    const auto took = std::chrono::steady_clock::now() - started;

    const auto idleUntil = std::chrono::steady_clock::now() + took;
    const double idle =
        WorstTickDelay([&] { return std::chrono::steady_clock::now() >= idleUntil; });

    std::printf("1 GiB download in %.2f s; worst tick delay %.0f ms during it, %.0f ms idle\n",
                std::chrono::duration<double>(took).count(), busy, idle);
    std::printf("ratio tick_delay_download_vs_idle %.3f\n", busy / std::max(idle, 1.0));
    return busy < 50 ? 0 : 1;
}
