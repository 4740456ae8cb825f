/*
 * Installs a verified package for the host or guest side after taking away the side's earlier
 * product, and offers a dry run that reports what an install would do. Each entry point verifies
 * the package before anything on the machine changes. DoInstall then removes the product
 * FindEarlierProduct names, stopping running guests first on the guest side, and installs.
 * ConfirmInstallFolder undoes an installation whose folder does not match, and RememberSide
 * records the side's product. The one mutable field is the flag DoInstall sets when a running
 * guest blocked the removal.
 */
#include "install/product_installation.h"

#include <algorithm>

#include "install/path_within.h"
#include "install/upgrade_codes.h"
#include "logging/global_logger.h"
#include "platform/guid.h"

namespace install {

namespace {

// Results of ending a process.
constexpr std::uint32_t kAccessDenied = 5;
// Ending a process that has already exited counts as ended.
constexpr std::uint32_t kProcessGone = 1168;
// Results of looking for running guests.
constexpr std::uint32_t kProcessesUnreadable = 6;
const char* const kGuestProgram = "qgstw32.exe";

}  // namespace

ProductInstallation::ProductInstallation(std::shared_ptr<platform::InstallObserver> observer,
                                         std::shared_ptr<platform::PackageInstallerService> service,
                                         std::shared_ptr<const platform::Processes> processes,
                                         std::shared_ptr<const platform::PublisherJudge> publishers,
                                         std::shared_ptr<const platform::MachinePaths> paths)
    : m_observer(std::move(observer)),
      m_service(std::move(service)),
      m_processes(std::move(processes)),
      m_publishers(std::move(publishers)),
      m_paths(std::move(paths)) {}

std::uint32_t ProductInstallation::DoInstall(const platform::InstallRequest& request, bool host) {
    // A package that will be refused must not cost the machine the product it has now.
    if (const std::uint32_t verified = VerifyPackage(request.package);
        verified != platform::ERROR_SUCCESS) {
        // When verification fails, nothing is removed or installed and its code goes back as is.
        return verified;
    }
    m_blockedByRunningGuest = !RemoveEarlierProduct(host);
    // Whatever kept the guests running, the caller sees GuestBlocksRemoval; BlockedByRunningGuest
    // tells it apart from the installer's access-denied code.
    if (m_blockedByRunningGuest) return GuestBlocksRemoval;
    // Reached even when removing the earlier product failed, since RemoveEarlierProduct returns
    // true for any removal result.
    const std::uint32_t result = m_service->InstallProduct(request, *m_observer);
    if (result != platform::ERROR_SUCCESS) LogInstallError(result);
    return result;
}

std::uint32_t ProductInstallation::PlanInstall(const platform::InstallRequest& request, bool host,
                                               Plan& plan) {
    if (const std::uint32_t verified = VerifyPackage(request.package);
        verified != platform::ERROR_SUCCESS) {
        return verified;
    }
    platform::PackageIdentity identity;
    if (const std::uint32_t inspected = m_service->InspectPackage(request, *m_observer, identity);
        inspected != platform::ERROR_SUCCESS) {
        LogInstallError(inspected);
        return inspected;
    }
    // plan is written only after verification and inspection succeed; on either failure it is left
    // as the caller passed it.
    plan = Plan{identity.productCode, identity.installFolder, {}};
    if (std::string earlier =
            FindEarlierProduct(*m_service, host, SideRecord::OfMachine(*m_paths).Entries());
        !earlier.empty()) {
        plan.earlierProducts.push_back(std::move(earlier));
    }
    std::string location;
    // A product code that yields an install location counts as installed; location itself is not
    // used further.
    const bool sameInstalled =
        m_service->GetProductInfo(identity.productCode, platform::INSTALLPROPERTY_INSTALLLOCATION,
                                  location) == platform::ERROR_SUCCESS;
    const bool listed = std::find(plan.earlierProducts.begin(), plan.earlierProducts.end(),
                                  identity.productCode) != plan.earlierProducts.end();
    // The package's own code is added only when it is not already the earlier product, so no code
    // appears twice. Example: with earlier {A}, package A installed gives {A}, and package B
    // installed gives {A, B}.
    if (sameInstalled && !listed) plan.earlierProducts.push_back(identity.productCode);
    return platform::ERROR_SUCCESS;
}

std::uint32_t ProductInstallation::ConfirmPlannedFolder(const std::string& folder,
                                                        const std::string& installFolder) const {
    if (IsWithin(folder, installFolder)) return platform::ERROR_SUCCESS;
    SETUP_LOG(logging::file_only) << "DoInstall() error: the package names \"" << folder
                                  << "\" as its folder, but the installer would put it into \""
                                  << installFolder << "\"; a run would undo the installation.";
    return platform::ERROR_INSTALL_FAILURE;
}

std::uint32_t ProductInstallation::VerifyPackage(const std::string& packagePath) {
    // The UI level and the publisher judge are handed to the service before it verifies, so the
    // check runs with them.
    m_service->SetInternalUI(platform::INSTALLUILEVEL_NONE |
                             platform::INSTALLUILEVEL_SOURCERESONLY);
    m_service->SetPublisherJudge(m_publishers);
    const std::uint32_t verified = m_service->VerifyPackage(packagePath, *m_observer);
    if (verified != platform::ERROR_SUCCESS) LogInstallError(verified);
    return verified;
}

std::uint32_t ProductInstallation::ConfirmInstallFolder(const std::string& productCode,
                                                        const std::string& folder) {
    std::string location;
    const std::uint32_t known =
        m_service->GetProductInfo(productCode, platform::INSTALLPROPERTY_INSTALLLOCATION, location);
    // A product whose location cannot be read also fails the check and is undone.
    if (known == platform::ERROR_SUCCESS && IsWithin(folder, location))
        return platform::ERROR_SUCCESS;
    SETUP_LOG(logging::file_only) << "DoInstall() error: the package names \"" << folder
                                  << "\" as its folder, but the installer put it into \""
                                  << location << "\"; the installation was undone.";
    UndoInstallation(productCode);
    return platform::ERROR_INSTALL_FAILURE;
}

// Once begun, the undo runs to its end: a cancel would leave half of the product behind.
void ProductInstallation::UndoInstallation(const std::string& productCode) {
    platform::UnobservedInstall unobserved;
    const std::uint32_t removed = m_service->ConfigureProductAbsent(productCode, unobserved);
    // A failed undo is only logged; the caller still gets ERROR_INSTALL_FAILURE.
    if (removed != platform::ERROR_SUCCESS) {
        SETUP_LOG(logging::file_only) << "Uninstalling " << productCode << ": " << removed;
    }
}

bool ProductInstallation::RemoveEarlierProduct(bool host) {
    const std::string productCode =
        FindEarlierProduct(*m_service, host, SideRecord::OfMachine(*m_paths).Entries());
    // No earlier product, so there is nothing to stop or remove.
    if (productCode.empty()) return true;
    if (!host) {
        const std::uint32_t stopped = StopRunningGuests();
        // Any failure to stop the guests blocks the run; only access denied is told to the user,
        // in the window.
        if (stopped != 0) {
            if (stopped == kAccessDenied) {
                SETUP_LOG(logging::window_only)
                    << "An instance of Quarn Guest is already running. Please close "
                       "it manually and try again.";
            }
            return false;
        }
    }
    // The new product goes in whatever the removal says; the code is there for the administrator.
    const std::uint32_t removed = m_service->ConfigureProductAbsent(productCode, *m_observer);
    SETUP_LOG(logging::file_only) << "Uninstalling " << productCode << ": " << removed;
    // The side record loses the entry only when the removal succeeded, so a product still present
    // stays known as the side's.
    if (removed == platform::ERROR_SUCCESS) SideRecord::OfMachine(*m_paths).Forget(productCode);
    return true;
}

// A product without an upgrade code is not recorded: an entry names a product by both codes, so
// that it counts only while exactly that product is installed.
void ProductInstallation::RememberSide(bool host, const std::string& productCode,
                                       const std::string& upgradeCode) const {
    // Both codes are stored in canonical form, and SideOfRecord later compares them as plain
    // strings.
    if (!platform::IsGuid(productCode) || !platform::IsGuid(upgradeCode)) return;
    const SideRecord record = SideRecord::OfMachine(*m_paths);
    const SideEntry entry{platform::CanonicalGuid(productCode),
                          platform::CanonicalGuid(upgradeCode)};
    if (!record.Remember(host ? portal::Side::Host : portal::Side::Guest, entry)) {
        SETUP_LOG(logging::file_only)
            << "Could not record the installed product in " << record.Path();
    }
}

namespace {

// Whether the installer lists productCode among the products of upgradeCode.
bool IsInstalledAs(platform::PackageInstallerService& service, const SideEntry& entry) {
    std::string productCode;
    // The index counts up from 0 until the installer reports anything but success, so every
    // related product is seen.
    for (std::uint32_t index = 0;
         service.EnumRelatedProducts(entry.upgradeCode, index, productCode) ==
         platform::ERROR_SUCCESS;
         ++index) {
        if (productCode == entry.productCode) return true;
    }
    return false;
}

}  // namespace

std::string FindEarlierProduct(platform::PackageInstallerService& service, bool host,
                               const SideEntries& sides) {
    const auto& codes = host ? HostUpgradeCodes : GuestUpgradeCodes;
    // Generations are tried in table order, and only the first related product of each is asked
    // for; the first code with one wins.
    for (const char* code : codes) {
        std::string productCode;
        if (service.EnumRelatedProducts(code, 0, productCode) == platform::ERROR_SUCCESS) {
            return productCode;
        }
    }
    const std::optional<SideEntry>& entry =
        sides.Of(host ? portal::Side::Host : portal::Side::Guest);
    // The side record is consulted only when no table code has a product, and its entry counts
    // only while the installer still lists it under its upgrade code.
    return entry && IsInstalledAs(service, *entry) ? entry->productCode : std::string();
}

std::uint32_t ProductInstallation::StopRunningGuests() {
    const auto guests = m_processes->FindByExecutableName(kGuestProgram);
    // Processes that cannot be listed block the removal with kProcessesUnreadable; when no guest
    // runs, no privilege is needed.
    if (!guests) return kProcessesUnreadable;
    if (guests->empty()) return 0;
    if (const std::uint32_t enabled = m_processes->SetTerminatePrivilege(true); enabled != 0) {
        return enabled;
    }
    for (const platform::ProcessId guest : *guests) {
        const std::uint32_t ended = m_processes->Terminate(guest);
        // The loop stops at the first guest that cannot be ended and returns its code; on access
        // denied, the privilege is dropped first.
        if (ended == 0 || ended == kProcessGone) continue;
        if (ended == kAccessDenied) m_processes->SetTerminatePrivilege(false);
        return ended;
    }
    m_processes->SetTerminatePrivilege(false);
    return 0;
}

// The installer's own account of what went wrong says more than the text of its code.
void ProductInstallation::LogInstallError(std::uint32_t result) const {
    // The installer's last error text is preferred, then the message text of result, then the bare
    // number.
    if (const std::string detail = m_service->LastErrorText(); !detail.empty()) {
        SETUP_LOG(logging::file_only) << "DoInstall() error: " << detail;
    } else if (const auto text = m_service->MessageText(result)) {
        SETUP_LOG(logging::file_only) << "DoInstall() error: " << *text;
    } else {
        SETUP_LOG(logging::file_only) << "DoInstall() error: " << result;
    }
}

}  // namespace install
