#include "ui/terminal_front_end.h"

#include <signal.h>
#include <unistd.h>

#include <memory>

#include "engine/setup_engine.h"
#include "platform/platform.h"
#include "ui/exit_status.h"
#include "ui/terminal_license_prompt.h"
#include "ui/terminal_message_queue.h"
#include "ui/terminal_renderer.h"
#include "ui/terminal_run_loop.h"
#include "ui/cancel_signals.h"

namespace ui {

namespace {

// An output that has gone (a pipe into a program that ended) must not end the run half-way through
// an installation: the writes fail instead. Blocked on this thread alone, and only once the
// engine's task is running, so no program the engine starts inherits the blocked signal.
void SurviveLostOutput() {
    sigset_t lostOutput;
    sigemptyset(&lostOutput);
    sigaddset(&lostOutput, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &lostOutput, nullptr);
}

// Torn down in reverse: the engine first, waiting for its task while signals still reach the pipe.
RunOutcome Run() {
    const auto queue = std::make_shared<TerminalMessageQueue>();
    const CancelSignals signals;
    TerminalRenderer renderer(STDOUT_FILENO);
    SetupEngine engine(queue, platform::LinuxPlatform());
    engine.Start();
    SurviveLostOutput();
    RunUntilFinished(*queue, signals, renderer, [&engine] { engine.Cancel(); });
    queue->Close();
    return engine.Outcome();
}

}  // namespace

int RunTerminalFrontEnd() {
    if (!AskToAcceptLicense(STDIN_FILENO, STDOUT_FILENO)) return exit_status::LicenseDeclined;
    return Run().succeeded ? exit_status::Succeeded : exit_status::Failed;
}

}  // namespace ui
