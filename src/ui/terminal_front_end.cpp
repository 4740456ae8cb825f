#include "ui/terminal_front_end.h"

#include <unistd.h>

#include <memory>

#include "engine/setup_engine.h"
#include "logging/init_logging.h"
#include "logging/visible_text.h"
#include "ui/cancel_signals.h"
#include "ui/exit_status.h"
#include "ui/lost_output.h"
#include "ui/run_outcome_line.h"
#include "ui/run_view.h"
#include "ui/terminal_license_prompt.h"
#include "ui/terminal_message_queue.h"
#include "ui/terminal_run_loop.h"
#include "ui/terminal_text.h"

namespace ui {

namespace {

// The last line of a run as JSON: how it ended, for a program to act on. Never a key.
void WriteOutcome(const engine::RunOutcome& outcome, int exitStatus) {
    WriteRunOutcomeLine(STDOUT_FILENO,
                        {"install", exitStatus, outcome.succeeded, outcome.cancelled},
                        SetupRunFields(outcome), logging::LogFilePath());
}

}  // namespace

// Torn down in reverse: the engine first, waiting for its task while signals still reach the pipe.
engine::RunOutcome RunEngineInTerminal(RunView& view, const platform::Platform& platform,
                                       engine::Attendance attendance, engine::SetupMode mode) {
    const auto queue = std::make_shared<TerminalMessageQueue>();
    const CancelSignals signals;
    engine::SetupEngine engine(queue, platform, attendance, mode);
    engine.Start();
    SurviveLostOutput();
    RunUntilFinished(*queue, signals, view, [&engine] { engine.Cancel(); });
    queue->Close();
    return engine.Outcome();
}

int RunTerminalFrontEnd(const Options& options, const platform::Platform& platform) {
    if (!options.acceptLicense && !AskToAcceptLicense(STDIN_FILENO, STDOUT_FILENO)) {
        return exit_status::LicenseDeclined;
    }
    const auto view = MakeRunView(options.json, STDOUT_FILENO);
    // A licence accepted beforehand means nobody is there to cancel a transfer that hangs.
    const engine::RunOutcome outcome = RunEngineInTerminal(
        *view, platform,
        options.acceptLicense ? engine::Attendance::Unattended : engine::Attendance::Watched);
    const int status = exit_status::OfRun(outcome.succeeded, outcome.cancelled);
    if (options.json) {
        WriteOutcome(outcome, status);
    } else {
        WriteAll(STDOUT_FILENO, EndOfRunText(outcome.succeeded, outcome.cancelled, "setup"));
    }
    return status;
}

}  // namespace ui
