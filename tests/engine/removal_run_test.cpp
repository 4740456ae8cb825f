/*
 * Checks the ends a RemovalRun reaches from its request alone, on ThisMachine() with a recording
 * page. Each EndCase row fills a RemovalRequest and may cancel before Start. The test then waits
 * for the end-of-run message and compares the outcome flags and every text the page got, in order.
 * No row removes a product, so removed is expected empty every time.
 */
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/page_messages.h"
#include "engine/removal_run.h"
#include "support/recording_target.h"
#include "support/sandbox.h"
#include "support/this_machine.h"

using namespace engine;
using namespace install;
using namespace portal;

namespace {

// A record marked damaged; its file path and damage reason reappear in the texts, with the reason
// in parentheses.
InstalledProduct DamagedRecord(Side claimed) {
    InstalledProduct record;
    record.damaged = true;
    record.recordFile = "/var/lib/quarn-setup/products/broken.json";
    record.side = claimed;
    record.damage = "not JSON";
    return record;
}

// A full host product record, used only by the cancel row, where no product is begun.
InstalledProduct Host() {
    InstalledProduct product;
    product.side = Side::Host;
    product.name = "Quarn Host";
    product.productCode = "{11111111-2222-3333-4444-555555555555}";
    product.version = "2.0.0";
    product.folder = "/opt/quarn/host";
    return product;
}

// name labels the instantiated test; side through damaged fill the request; cancelFirst cancels
// before Start; succeeded, cancelled and texts are the expected outcome.
struct EndCase {
    const char* name;
    Side side;
    bool recordsRead;
    std::vector<InstalledProduct> products;
    std::vector<InstalledProduct> damaged;
    bool cancelFirst;
    bool succeeded;
    bool cancelled;
    std::vector<std::string> texts;

    friend std::ostream& operator<<(std::ostream& out, const EndCase& row) {
        return out << row.name;
    }
};

class RemovalRunEnd : public ::testing::TestWithParam<EndCase> {
protected:
    Sandbox sandbox;
    std::shared_ptr<RecordingTarget> page = std::make_shared<RecordingTarget>();
};

// The ends a removal comes to before the installer is asked for anything.
TEST_P(RemovalRunEnd, EndsAsItsRequestAndCancelSay) {
    const EndCase& row = GetParam();
    RemovalRequest request;
    request.side = row.side;
    request.recordsRead = row.recordsRead;
    request.products = row.products;
    request.damaged = row.damaged;
    RemovalRun removal(page, ThisMachine(), request);
    // Cancel comes before Start, so the run sees it before its first product.
    if (row.cancelFirst) removal.Cancel();
    removal.Start();
    // Stops the test if the end-of-run message never comes, so the outcome is never read while the
    // run is still going.
    ASSERT_TRUE(page->WaitFor(WM_SETUP_FINISHED));

    const RemovalOutcome outcome = removal.Outcome();
    EXPECT_EQ(outcome.succeeded, row.succeeded);
    EXPECT_EQ(outcome.cancelled, row.cancelled);
    // This holds in every row, since each row ends before any product is removed.
    EXPECT_TRUE(outcome.removed.empty());
    EXPECT_EQ(page->Texts(WM_SETUP_TEXT), row.texts);
    EXPECT_EQ(page->Messages().back().id, WM_SETUP_FINISHED);
}

// Printed first in both damaged rows, before the line about the requested side.
const std::string kLeftAlone =
    "The installer's record /var/lib/quarn-setup/products/broken.json is damaged; it is left "
    "alone.\n";

// The last argument names each instance by its row, for example RecordsUnread, instead of by an
// index.
INSTANTIATE_TEST_SUITE_P(
    Requests, RemovalRunEnd,
    ::testing::Values(
        EndCase{"RecordsUnread",
                Side::Other,
                false,
                {},
                {},
                false,
                false,
                false,
                {"The installer's records cannot be read, so what is installed is unknown.\n"}},
        EndCase{"NothingOfAnySide",
                Side::Other,
                true,
                {},
                {},
                false,
                true,
                false,
                {"No Quarn Remote Control product is installed on this machine; nothing to "
                 "remove.\n"}},
        // A damaged record that claims another side keeps nothing of this side from going.
        EndCase{"DamagedRecordOfAnotherSide",
                Side::Host,
                true,
                {},
                {DamagedRecord(Side::Guest)},
                false,
                true,
                false,
                {kLeftAlone, std::string(SideProductName(Side::Host)) +
                                 " is not installed on this machine; nothing to remove.\n"}},
        EndCase{"DamagedRecordOfTheSide",
                Side::Host,
                true,
                {},
                {DamagedRecord(Side::Host)},
                false,
                false,
                false,
                {kLeftAlone, std::string(SideProductName(Side::Host)) +
                                 " cannot be removed: its installer record "
                                 "/var/lib/quarn-setup/products/broken.json is damaged (not "
                                 "JSON).\n"}},
        // Cancelled before it began: no product is begun, and the installer is never asked.
        EndCase{"CancelledBeforeTheFirstProduct",
                Side::Host,
                true,
                {Host()},
                {},
                true,
                false,
                true,
                {"Cancelling...\n"}}),
    [](const auto& tested) { return std::string(tested.param.name); });

}  // namespace
