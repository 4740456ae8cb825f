/*
 * Installs the downloaded package through a fresh product installation and keeps what the
 * installer resolved in the run. MakeInstallation clears the product facts of any earlier attempt,
 * then wires the observer, installer, processes and certificate judge together. InstallRequestOf
 * names the work-folder files the download steps wrote. InstallSource tells whether a failure came
 * from a running guest or from the installer itself. Each stage of InstallStep runs only while the
 * one before returned 0.
 */
#include "engine/install_step.h"

#include "engine/package_installer_observer.h"
#include "engine/transfer_progress.h"
#include "install/product_installation.h"
#include "logging/global_logger.h"
#include "portal/publisher_certificate_judge.h"

namespace engine {

StepCode InstallStep(RunContext& run) {
    SETUP_LOG(logging::file_and_window) << "Installing...";
    // The transfer's progress is reset before the installer's phases start moving the bar.
    run.transferProgress.Reset();
    run.installation = MakeInstallation(run);
    const bool host = run.side == portal::Side::Host;
    std::uint32_t result = run.installation->DoInstall(InstallRequestOf(run), host);
    // The profile files, enrolment key and all, go where the installer says; the package
    // must not be able to point them anywhere but into what it installed.
    if (result == 0)
        result = run.installation->ConfirmInstallFolder(run.installedProduct, run.installFolder);
    // The side is remembered only once the folder is confirmed, so a failed installation leaves no
    // record naming it.
    if (result == 0)
        run.installation->RememberSide(host, run.installedProduct, run.installedUpgradeCode);
    return {ReportOutcome(run, static_cast<std::int32_t>(result)),
            InstallSource(*run.installation)};
}

std::shared_ptr<install::ProductInstallation> MakeInstallation(RunContext& run) {
    run.installedProduct.clear();
    run.installedUpgradeCode.clear();
    run.productName.clear();
    run.productVersion.clear();
    run.installFolder.clear();
    run.installProgress = install::InstallProgressState{};
    return std::make_shared<install::ProductInstallation>(
        std::make_shared<PackageInstallerObserver>(run), run.platform.packageInstaller,
        run.platform.processes,
        std::make_shared<portal::PublisherCertificateJudge>(run.platform.certificates,
                                                            run.platform.publisherAnchors),
        run.platform.machinePaths);
}

platform::InstallRequest InstallRequestOf(const RunContext& run) {
    return {run.workFolder + "msi", {run.workFolder + "mst"}, {{"KX_LAUNCH_QUARN", "0"}}};
}

CodeSource InstallSource(const install::ProductInstallation& installation) {
    return installation.BlockedByRunningGuest() ? CodeSource::RunningGuest
                                                : CodeSource::PackageInstaller;
}

}  // namespace engine
