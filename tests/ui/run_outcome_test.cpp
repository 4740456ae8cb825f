/*
 * Feeds ui::RunSucceeded the page messages of a run and fixes which endings count as success. A
 * run succeeds when it showed every step through the configuration update and then finished after
 * either the portal link or the host's start answered by OK. A failure line anywhere, a missing
 * finish, a missing later step, or an OK that follows some other line counts as failure.
 */
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "engine/page_messages.h"
#include "ui/run_outcome.h"

namespace {

using platform::PageMessage;

// A text message that carries only its line.
PageMessage Text(std::string text) {
    return {WM_SETUP_TEXT, 0, 0, std::move(text)};
}
// The link a guest run shows where a host run would show its start lines.
const PageMessage kLink{WM_SETUP_PORTAL_LINK, 0, 0, "https://127.1.2.3/portal/"};
// Ends every run, whether it succeeded or not, and carries no text.
const PageMessage kFinished{WM_SETUP_FINISHED, 0, 0, {}};

// The lines every run that reached its last step has shown.
std::vector<PageMessage> Through(std::vector<PageMessage> end) {
    // Each step line is followed by its OK, which is the order every successful case below keeps.
    std::vector<PageMessage> run = {Text("Initializing...\n"),
                                    Text("Creating temporary folder...\n"),
                                    Text("Getting configuration...\n"),
                                    Text("OK\n"),
                                    Text("Downloading msi file...\n"),
                                    Text("OK\n"),
                                    Text("Installing...\n"),
                                    Text("OK\n"),
                                    Text("Updating configuration...\n"),
                                    Text("OK\n")};
    // The run's own ending goes after the ten shared lines.
    run.insert(run.end(), end.begin(), end.end());
    return run;
}

struct OutcomeCase {
    const char* name;
    std::vector<PageMessage> messages;
    bool succeeded;

    friend std::ostream& operator<<(std::ostream& out, const OutcomeCase& row) {
        return out << row.name;
    }
};

// Each row gives the messages in the order the page received them.
class RunOutcome : public ::testing::TestWithParam<OutcomeCase> {};

// Only the returned verdict is checked, against the row's expected result.
TEST_P(RunOutcome, Decides) {
    EXPECT_EQ(ui::RunSucceeded(GetParam().messages), GetParam().succeeded);
}

// The lambda names each test after its row, so a failure shows the ending it covers.
INSTANTIATE_TEST_SUITE_P(
    Runs, RunOutcome,
    ::testing::Values(
        OutcomeCase{"GuestShowedItsLink", Through({kLink, kFinished}), true},
        OutcomeCase{
            "HostStarted",
            Through({Text("Starting Host... \n"), Text("OK\n\n"),
                     Text("You can now close the installer by clicking the Finish button.\n"),
                     kFinished}), true},
        // A cancel too late to stop anything leaves a complete installation.
        OutcomeCase{"CancelledWhileTheHostStarted",
                    Through({Text("Starting Host... \n"), Text("Cancelling...\n"), Text("OK\n\n"),
                             kFinished}), true},
        OutcomeCase{"NotFinished", Through({kLink}), false},
        OutcomeCase{"HostDidNotStart",
                    Through({Text("Starting Host... \n"), Text("Failed\n"), kFinished}), false},
        OutcomeCase{"AStepFailedEvenWithTheLinkShown",
                    {Text("Getting configuration...\n"), Text("Failed\n"), kLink, kFinished}, false},
        OutcomeCase{"EngineNeverStarted",
                    {Text("Failed to initialize engine.\n"), kFinished}, false},
        // Steps that stop the run without a word: no failure line, but no last step either.
        OutcomeCase{"StoppedSilently", {Text("Initializing...\n"), kFinished}, false},
        OutcomeCase{"StoppedAfterInstalling", Through({kFinished}), false},
        OutcomeCase{
            "OkThatIsNotTheHostsOwn",
            Through({Text("Starting Host... \n"), Text("Checking...\n"), Text("OK\n"), kFinished}), false}),
    [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
