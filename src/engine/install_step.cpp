#include "engine/installer_ui_handler.h"
#include "engine/setup_engine.h"
#include "install/installer.h"
#include "logging/global_logger.h"
#include "portal/publisher_certificate_judge.h"

std::int32_t SetupEngine::Install() {
    SETUP_LOG(file_and_window) << "Installing...";
    const std::string package = m_workFolder + "msi";
    TransferProgress(this, 0, 0, 0, 0);
    m_installer = MakeInstaller();
    std::uint32_t result =
        m_installer->DoInstall(package, InstallCommandLine(), m_kind == InstallerKind::Host);
    // The profile files, enrolment key and all, go where the information lines say; the package
    // must not be able to point them anywhere but into what it installed.
    if (result == 0)
        result = m_installer->ConfirmInstallFolder(m_installedProduct, m_installFolder);
    if (result == 0) {
        m_installer->RememberSide(m_kind == InstallerKind::Host, m_installedProduct,
                                  m_installedUpgradeCode);
    }
    return ReportOutcome(static_cast<std::int32_t>(result));
}

// The installer of this run's installation step, with nothing of an earlier one's report kept.
std::shared_ptr<Installer> SetupEngine::MakeInstaller() {
    m_installedProduct.clear();
    m_installedUpgradeCode.clear();
    m_productName.clear();
    m_productVersion.clear();
    m_installFolder.clear();
    m_installProgress = InstallProgressState{};
    return std::make_shared<Installer>(
        this, &InstallerUiHandler, m_platform.installer, m_platform.processes,
        std::make_shared<PublisherCertificateJudge>(m_platform.certificates));
}

std::string SetupEngine::InstallCommandLine() const {
    return "transforms=\"" + m_workFolder + "mst\" KX_LAUNCH_QUARN=0";
}
