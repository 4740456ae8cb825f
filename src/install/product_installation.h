#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "install/side_record.h"
#include "platform/machine_paths.h"
#include "platform/package_installer_service.h"
#include "platform/processes.h"

namespace install {

// Installs the downloaded package through the machine's package installer, after removing at most
// one earlier product of the same side. Threads: DoInstall runs on the engine's task, which also
// receives every observer call. The earlier product a run of the side removes before it installs:
// the first installed product of the first of the side's upgrade codes (upgrade_codes.h) that has
// one, or else the product the setup recorded as the side's (sides) while it is installed under
// exactly those codes. Empty when there is none.
std::string FindEarlierProduct(platform::PackageInstallerService& service, bool host,
                               const SideEntries& sides);

class ProductInstallation {
public:
    // observer hears how every installation and removal the installer makes goes, and its stop
    // rolls them back; publishers judges who signed the package; paths name where the record of
    // each side's product is kept.
    ProductInstallation(std::shared_ptr<platform::InstallObserver> observer,
                        std::shared_ptr<platform::PackageInstallerService> service,
                        std::shared_ptr<const platform::Processes> processes,
                        std::shared_ptr<const platform::PublisherJudge> publishers,
                        std::shared_ptr<const platform::MachinePaths> paths);

    // The code DoInstall returns when a running guest keeps an earlier guest in place; the
    // installer's own codes may hold the same number (access denied), BlockedByRunningGuest tells.
    static constexpr std::uint32_t GuestBlocksRemoval = 5;

    // 0, the installer's error code, or GuestBlocksRemoval. A package whose publisher or signed
    // content the installer refuses is refused before any earlier product is removed.
    std::uint32_t DoInstall(const platform::InstallRequest& request, bool host);
    // What DoInstall would do with the package, doing none of it: the package checked as DoInstall
    // checks it before it removes anything, the product it resolves told to the observer as the
    // installation tells it, and the products DoInstall would take away first (the earlier
    // product of the side) or replace in place (the package's own product code). 0 or the code
    // DoInstall would refuse the package with.
    struct Plan {
        std::string productCode;
        std::string installFolder;                 // where the installer would put the product
        std::vector<std::string> earlierProducts;  // product codes, in the order they would go
    };
    std::uint32_t PlanInstall(const platform::InstallRequest& request, bool host, Plan& plan);
    // As ConfirmInstallFolder, for a plan: 0 when folder lies in installFolder; otherwise logs why
    // and returns the code the installation would end with.
    std::uint32_t ConfirmPlannedFolder(const std::string& folder,
                                       const std::string& installFolder) const;

    // Whether the last DoInstall stopped because a running guest could not be ended.
    bool BlockedByRunningGuest() const { return m_blockedByRunningGuest; }

    // 0 when folder is the folder the installer put productCode into, or inside it. Otherwise
    // logs why, removes the product again and returns ERROR_INSTALL_FAILURE: the setup writes the
    // enrolment key into that folder, so it must be the product's own.
    std::uint32_t ConfirmInstallFolder(const std::string& productCode, const std::string& folder);

    // Records productCode (of upgradeCode) as the side's product the setup installed (SideRecord),
    // so that it is known as the side's whatever its upgrade code. A record that cannot be written
    // is logged and does not fail the run: the product is installed.
    void RememberSide(bool host, const std::string& productCode,
                      const std::string& upgradeCode) const;

private:
    std::uint32_t VerifyPackage(const std::string& packagePath);
    // False when a running guest blocks the removal.
    bool RemoveEarlierProduct(bool host);
    std::uint32_t StopRunningGuests();
    void LogInstallError(std::uint32_t result) const;
    void UndoInstallation(const std::string& productCode);

    const std::shared_ptr<platform::InstallObserver> m_observer;
    const std::shared_ptr<platform::PackageInstallerService> m_service;
    const std::shared_ptr<const platform::Processes> m_processes;
    const std::shared_ptr<const platform::PublisherJudge> m_publishers;
    const std::shared_ptr<const platform::MachinePaths> m_paths;
    bool m_blockedByRunningGuest = false;
};

}  // namespace install
