/*
 * Carries out --uninstall. It reads the side from the setup file name, then the side record and
 * the installed products, into a removal request. Unless told yes, it asks before anything is
 * removed. The removal then runs on the engine's task while this thread pumps its messages into a
 * text or JSON view, and a signal cancels it through the loop's callback. The run ends with a JSON
 * outcome line, or in text with a closing line when it did not succeed. The exit status it returns
 * follows the outcome.
 */
#include "ui/uninstall_command.h"

#include <unistd.h>

#include <memory>
#include <utility>

#include "engine/removal_run.h"
#include "logging/init_logging.h"
#include "logging/visible_text.h"
#include "portal/setup_file_name.h"
#include "ui/cancel_signals.h"
#include "ui/exit_status.h"
#include "ui/lost_output.h"
#include "ui/run_outcome_line.h"
#include "ui/run_view.h"
#include "ui/terminal_message_queue.h"
#include "ui/terminal_run_loop.h"
#include "ui/terminal_text.h"
#include "ui/uninstall_prompt.h"

namespace ui {

namespace {

// Side::Other stands for a name without a side, so every product then counts.
bool Requested(const install::InstalledProduct& product, portal::Side side) {
    return side == portal::Side::Other || product.side == side;
}

// The side is the setup file name's side, as --status reads it: a name that promises a side removes
// that side's product only.
engine::RemovalRequest ReadRequest(const std::string& executablePath,
                                   const platform::Platform& platform) {
    engine::RemovalRequest request;
    request.side = portal::SetupFileName::FromPath(executablePath).side;
    const install::SideRecord sideRecord = install::SideRecord::OfMachine(*platform.machinePaths);
    install::SideEntries sides;
    // Damage text is kept only for a record that reads as Damaged, so a missing or sound record
    // reports none.
    if (sideRecord.Read(sides, request.sideRecordDamage) != install::SideRecord::State::Damaged) {
        request.sideRecordDamage.clear();
    }
    request.sideRecordPath = sideRecord.Path();
    const auto products =
        install::FindInstalledProducts(*platform.products, *platform.processes, sides);
    // False when the product records could not be read at all; the loop below then sees an empty
    // list.
    request.recordsRead = products.has_value();
    for (const install::InstalledProduct& product :
         products.value_or(std::vector<install::InstalledProduct>{})) {
        // A damaged product is set apart whatever its side, and it never joins the products to
        // remove.
        if (product.damaged) {
            request.damaged.push_back(product);
        } else if (Requested(product, request.side)) {
            request.products.push_back(product);
        }
    }
    return request;
}

// Torn down in reverse: the removal first, waiting for its task while signals still reach the pipe.
engine::RemovalOutcome Run(RunView& view, const platform::Platform& platform,
                           engine::RemovalRequest request) {
    const auto queue = std::make_shared<TerminalMessageQueue>();
    const CancelSignals signals;
    engine::RemovalRun removal(queue, platform, std::move(request));
    removal.Start();
    SurviveLostOutput();
    // The callback is how a cancel seen by the loop reaches the removal's task.
    RunUntilFinished(*queue, signals, view, [&removal] { removal.Cancel(); });
    // The queue is closed only after the loop has returned, and the outcome is read after that.
    queue->Close();
    return removal.Outcome();
}

// The last line as JSON: how the removal ended and what it took away, for a program to act on.
void WriteOutcome(const engine::RemovalOutcome& outcome, int exitStatus) {
    WriteRunOutcomeLine(STDOUT_FILENO,
                        {"uninstall", exitStatus, outcome.succeeded, outcome.cancelled},
                        RemovalFields(outcome), logging::LogFilePath());
}

}  // namespace

int RunUninstallCommand(const Options& options, const std::string& executablePath,
                        const platform::Platform& platform) {
    engine::RemovalRequest request = ReadRequest(executablePath, platform);
    // The prompt is skipped when nothing matched, so an empty request goes straight to the
    // removal.
    if (!options.yes && !request.products.empty() &&
        !ConfirmRemoval(request.products, STDIN_FILENO, STDOUT_FILENO)) {
        WriteAll(STDOUT_FILENO, "Nothing was removed.\n");
        return exit_status::RemovalDeclined;
    }
    const auto view = MakeRunView(options.json, STDOUT_FILENO);
    const engine::RemovalOutcome outcome = Run(*view, platform, std::move(request));
    // The status follows from success and cancellation alone.
    const int status = exit_status::OfRun(outcome.succeeded, outcome.cancelled);
    if (options.json) {
        WriteOutcome(outcome, status);
    } else if (!outcome.succeeded) {
        WriteAll(STDOUT_FILENO, EndOfRunText(outcome.succeeded, outcome.cancelled, "removal"));
    }
    return status;
}

}  // namespace ui
