/*
 * Checks the downloaded package the way the install step would, but the installer only plans, and
 * the earlier products the plan would remove are described for the log. Each product code is
 * looked up first among the installed Quarn products, then in the installer's own listing,
 * skipping damaged entries. LogPlan writes what was found.
 */
#include "engine/plan_step.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "engine/install_step.h"
#include "engine/transfer_progress.h"
#include "install/installed_products.h"
#include "install/product_installation.h"
#include "logging/global_logger.h"

namespace engine {

namespace {

// A product as the installed Quarn products list it or, for one that list does not count as a
// side's (a product the package replaces in place), as the installer's record has it; one that
// is gone in between keeps its code alone.
EarlierProduct Described(const std::string& code,
                         const std::optional<std::vector<install::InstalledProduct>>& installed,
                         const std::optional<std::vector<platform::ListedProduct>>& records) {
    // An absent list is skipped; a code found in neither keeps empty name, version and folder,
    // which LogPlan then prints as blanks.
    if (installed) {
        const auto found = std::find_if(installed->begin(), installed->end(),
                                        [&](const install::InstalledProduct& each) {
                                            return !each.damaged && each.productCode == code;
                                        });
        if (found != installed->end()) return {code, found->name, found->version, found->folder};
    }
    if (records) {
        const auto found = std::find_if(records->begin(), records->end(),
                                        [&](const platform::ListedProduct& each) {
                                            return !each.damaged && each.productCode == code;
                                        });
        if (found != records->end()) return {code, found->name, found->version, found->folder};
    }
    return {code, {}, {}, {}};
}

std::vector<EarlierProduct> Described(const std::vector<std::string>& productCodes,
                                      const platform::Platform& platform) {
    // Both lists are read once and shared by every code's lookup.
    const auto records = platform.products->Products();
    const auto installed = install::InstalledProductsOfSide(
        portal::Side::Other, *platform.products, *platform.processes, *platform.machinePaths);
    std::vector<EarlierProduct> products;
    for (const std::string& code : productCodes)
        products.push_back(Described(code, installed, records));
    return products;
}

}  // namespace

StepCode PlanStep(RunContext& run) {
    SETUP_LOG(logging::file_and_window) << "Checking package...";
    run.transferProgress.Reset();
    run.installation = MakeInstallation(run);
    // Cleared before planning, so a failed plan leaves no products from an earlier one for LogPlan
    // to print.
    run.removes.clear();
    install::ProductInstallation::Plan plan;
    std::uint32_t result =
        run.installation->PlanInstall(InstallRequestOf(run), run.side == portal::Side::Host, plan);
    // Each stage runs only when the one before returned 0; the first non-zero code is what
    // ReportOutcome receives.
    if (result == 0)
        result = run.installation->ConfirmPlannedFolder(run.installFolder, plan.installFolder);
    if (result == 0) run.removes = Described(plan.earlierProducts, run.platform);
    return {ReportOutcome(run, static_cast<std::int32_t>(result)),
            InstallSource(*run.installation)};
}

void LogPlan(const RunContext& run, bool succeeded) {
    // A failed plan logs one line and none of the product fields.
    if (!succeeded) {
        SETUP_LOG(logging::file_only)
            << "This was a plan: nothing was installed or removed; a run would not go ahead.";
        return;
    }
    // With name N, version 1.2, code {C} and folder F this reads "A run would install N 1.2 ({C})
    // into F."
    SETUP_LOG(logging::file_only)
        << "This was a plan: nothing was installed or removed. A run would install "
        << run.productName << " " << run.productVersion << " (" << run.installedProduct << ") into "
        << run.installFolder << ".";
    // An empty removal list still gets its line, so a successful plan's log always says what would
    // be removed.
    if (run.removes.empty()) SETUP_LOG(logging::file_only) << "A run would remove nothing first.";
    for (const EarlierProduct& product : run.removes) {
        SETUP_LOG(logging::file_only)
            << "A run would first remove " << product.productName << " " << product.productVersion
            << " (" << product.productCode << ") from " << product.folder << ".";
    }
}

}  // namespace engine
