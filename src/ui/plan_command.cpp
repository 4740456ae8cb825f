/*
 * Runs the setup engine unattended in plan mode on the terminal and reports what an installation
 * would do without doing it. RunPlanCommand builds a view on standard output, either text or JSON
 * lines, and lets RunEngineInTerminal drive the engine while its messages are shown. It then turns
 * the outcome into an exit status and writes one closing report. In JSON mode that report is the
 * outcome line from WriteOutcome; otherwise it is EndText's summary.
 */
#include "ui/plan_command.h"

#include <unistd.h>

#include <memory>
#include <string>

#include "engine/setup_engine.h"
#include "logging/init_logging.h"
#include "logging/visible_text.h"
#include "ui/exit_status.h"
#include "ui/run_outcome_line.h"
#include "ui/run_view.h"
#include "ui/terminal_front_end.h"
#include "ui/terminal_text.h"

namespace ui {

namespace {

// The last line as JSON: what a run would do, or where it would stop. Never a key.
void WriteOutcome(const engine::RunOutcome& outcome, int exitStatus) {
    WriteRunOutcomeLine(STDOUT_FILENO, {"plan", exitStatus, outcome.succeeded, outcome.cancelled},
                        PlanFields(outcome), logging::LogFilePath(logging::kPlanLogFileName));
}

// What comes from the portal or the package is shown escaped, as every outside text is.
std::string PlanText(const engine::RunOutcome& outcome) {
    std::string text =
        "A run would install:\n"
        "  Side: " +
        std::string(portal::SideName(outcome.side)) + "\n" +
        "  Product: " + logging::VisibleText(outcome.productName) + " " +
        logging::VisibleText(outcome.productCode) + "\n" +
        "  Version: " + logging::VisibleText(outcome.productVersion) + "\n" +
        "  Folder: " + logging::VisibleText(outcome.installFolder) + "\n";
    // With no earlier products, a single "nothing" line stands in, so the text always has at least
    // one "Would remove" line.
    if (outcome.removes.empty()) text += "  Would remove: nothing\n";
    for (const engine::EarlierProduct& product : outcome.removes) {
        text += "  Would remove: " + logging::VisibleText(product.productName) + " " +
                logging::VisibleText(product.productVersion) + " " +
                logging::VisibleText(product.productCode) + " in " +
                logging::VisibleText(product.folder) + "\n";
    }
    return text + "Nothing was changed: this was a plan.\n";
}

std::string EndText(const engine::RunOutcome& outcome) {
    // Success is checked before cancellation, so an outcome marked both succeeded and cancelled
    // still shows the plan.
    if (outcome.succeeded) return PlanText(outcome);
    if (outcome.cancelled) return "The plan was cancelled. Nothing was changed.\n";
    // A failure names the step, the source with its code, and the plan's own log file, whose path
    // is escaped like any other outside text.
    return "A run would not go ahead: it would stop at step " +
           std::string(engine::StepName(outcome.step)) + " (" + engine::SourceName(outcome.source) +
           " code " + std::to_string(outcome.code) + "). Read " +
           logging::VisibleText(logging::LogFilePath(logging::kPlanLogFileName)) +
           " for what happened.\n";
}

}  // namespace

int RunPlanCommand(const Options& options, const platform::Platform& platform) {
    const auto view = MakeRunView(options.json, STDOUT_FILENO);
    const engine::RunOutcome outcome = RunEngineInTerminal(
        *view, platform, engine::Attendance::Unattended, engine::SetupMode::Plan);
    // The status is computed once, so the JSON line's exit_status and the returned value always
    // agree.
    const int status = exit_status::OfRun(outcome.succeeded, outcome.cancelled);
    // In JSON mode the outcome line is the only closing output and follows the view's lines; text
    // mode writes the summary instead.
    if (options.json) {
        WriteOutcome(outcome, status);
    } else {
        WriteAll(STDOUT_FILENO, EndText(outcome));
    }
    return status;
}

}  // namespace ui
