#include <algorithm>
#include <optional>
#include <vector>

#include "engine/setup_engine.h"
#include "install/installed_products.h"
#include "install/installer.h"
#include "logging/global_logger.h"
#include "packages/package_database.h"
#include "platform/machine_paths.h"

namespace {

// A product as the installed Quarn products list it or, for one that list does not count as a
// side's (a product the package replaces in place), as the installer's record has it; one that
// is gone in between keeps its code alone.
EarlierProduct Described(const std::string& code,
                         const std::optional<std::vector<InstalledProduct>>& installed,
                         const platform::ProductDatabase& records) {
    if (installed) {
        const auto found =
            std::find_if(installed->begin(), installed->end(), [&](const InstalledProduct& each) {
                return !each.damaged && each.productCode == code;
            });
        if (found != installed->end()) return {code, found->name, found->version, found->folder};
    }
    platform::ProductRecord record;
    if (records.Read(code, record) != platform::ProductDatabase::Lookup::Found)
        return {code, {}, {}, {}};
    return {code, record.productName, record.productVersion, record.installFolder};
}

std::vector<EarlierProduct> Described(const std::vector<std::string>& productCodes,
                                      const platform::Processes& processes) {
    const platform::ProductDatabase records(platform::InstallerStateFolder());
    const auto installed = InstalledProductsOfSide(InstallerKind::Other, processes);
    std::vector<EarlierProduct> products;
    for (const std::string& code : productCodes)
        products.push_back(Described(code, installed, records));
    return products;
}

}  // namespace

// Stands where the installation step stands, and fails where it would; it removes nothing, installs
// nothing and writes no record.
std::int32_t SetupEngine::PlanInstall() {
    SETUP_LOG(file_and_window) << "Checking package...";
    TransferProgress(this, 0, 0, 0, 0);
    m_installer = MakeInstaller();
    m_removes.clear();
    Installer::Plan plan;
    std::uint32_t result = m_installer->PlanInstall(m_workFolder + "msi", InstallCommandLine(),
                                                    m_kind == InstallerKind::Host, plan);
    if (result == 0)
        result = m_installer->ConfirmPlannedFolder(m_installFolder, plan.installFolder);
    if (result == 0) m_removes = Described(plan.earlierProducts, *m_platform.processes);
    return ReportOutcome(static_cast<std::int32_t>(result));
}

void SetupEngine::LogPlan(bool succeeded) const {
    if (!succeeded) {
        SETUP_LOG(file_only)
            << "This was a plan: nothing was installed or removed; a run would not go ahead.";
        return;
    }
    SETUP_LOG(file_only)
        << "This was a plan: nothing was installed or removed. A run would install "
        << m_productName << " " << m_productVersion << " (" << m_installedProduct << ") into "
        << m_installFolder << ".";
    if (m_removes.empty()) SETUP_LOG(file_only) << "A run would remove nothing first.";
    for (const EarlierProduct& product : m_removes) {
        SETUP_LOG(file_only) << "A run would first remove " << product.productName << " "
                             << product.productVersion << " (" << product.productCode << ") from "
                             << product.folder << ".";
    }
}
