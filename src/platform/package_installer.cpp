/*
 * Runs installations, verifications, removals and queries against one state folder, turning every
 * outcome, thrown exceptions included, into an installer result code. InstallProduct parses the
 * command line, takes the InstallerLock, then Install goes through OpenSigned, ResolveProperties,
 * Plan, Copy and Commit in that order. VerifyPackage leaves a successfully checked package in
 * m_verified, and the next OpenSigned takes it over if the path still names the same unchanged
 * file. m_lastError is cleared by the entry points that install or verify and filled with details
 * the code alone cannot give. m_cancelled lets the reading callback tell a cancel apart from a
 * failure.
 */
#include "platform/package_installer.h"

#include <utility>

#include "platform/installer_lock.h"
#include "platform/machine_paths.h"
#include "platform/package_archive.h"
#include "platform/package_authentication.h"
#include "platform/package_database.h"
#include "platform/package_installation.h"
#include "platform/package_removal.h"

namespace platform {
namespace {

// The record of an installed product, as an installer code.
std::uint32_t ReadProduct(const ProductDatabase& database, const std::string& productCode,
                          ProductRecord& record) {
    // Missing becomes ERROR_UNKNOWN_PRODUCT and Damaged becomes ERROR_BAD_CONFIGURATION; record is
    // meaningful only on ERROR_SUCCESS.
    switch (database.Read(productCode, record)) {
        case ProductDatabase::Lookup::Missing:
            return ERROR_UNKNOWN_PRODUCT;
        case ProductDatabase::Lookup::Damaged:
            return ERROR_BAD_CONFIGURATION;
        case ProductDatabase::Lookup::Found:
            break;
    }
    return ERROR_SUCCESS;
}

}  // namespace

// Uses the machine's state folder as InstallerStateFolder gives it.
PackageInstaller::PackageInstaller() : PackageInstaller(InstallerStateFolder()) {}

PackageInstaller::PackageInstaller(std::string stateFolder)
    : m_stateFolder(std::move(stateFolder)) {}

void PackageInstaller::SetInternalUI(std::uint32_t level) {
    m_uiLevel = level;
}

void PackageInstaller::SetExternalUI(InstallerUiHandlerFunction handler,
                                     std::uint32_t messageFilter, void* context) {
    // Every message and progress question is sent through m_ui.
    m_ui = UiTarget{handler, messageFilter, context};
}

void PackageInstaller::SetPublisherJudge(std::shared_ptr<const PublisherJudge> judge) {
    m_publishers = std::move(judge);
}

std::uint32_t PackageInstaller::InstallProduct(const std::string& packagePath,
                                               const std::string& commandLine) {
    // Cleared first, so the error text describes only this call.
    m_lastError.clear();
    try {
        const std::optional<CommandLine> parsed = ParseCommandLine(commandLine);
        if (!parsed) return ERROR_INVALID_COMMAND_LINE;
        // The lock stays held through the installation and the property report; when it cannot be
        // taken, its status is the result.
        const InstallerLock lock(m_stateFolder);
        if (lock.Status() != ERROR_SUCCESS) return lock.Status();
        PropertyMap properties;
        const std::uint32_t result = Install(packagePath, *parsed, properties);
        // Runs whatever result Install gave, so properties resolved before a later failure still
        // reach the handler.
        ReportProperties(properties);
        return result;
    } catch (...) {
        // Out of memory, say: the installation's transaction has undone its changes on the way out.
        return ERROR_INSTALL_FAILURE;
    }
}

std::uint32_t PackageInstaller::Install(const std::string& packagePath,
                                        const CommandLine& commandLine,
                                        PropertyMap& properties) {
    Scanned package;
    // true asks for the warning that an allowed unsigned package gets.
    if (const std::uint32_t code = OpenSigned(packagePath, package, true)) return code;
    const PackageContents& contents = package.contents;
    if (const std::uint32_t code = ResolveProperties(contents.packageJson, ReadTransforms(commandLine.transforms),
                                                     commandLine.properties, properties)) {
        return code;
    }
    const std::string folder = InstallFolder(properties);
    // An empty install folder fails the installation before anything is planned or copied.
    if (folder.empty()) return ERROR_INSTALL_FAILURE;
    Installation installation(*package.file, contents, folder, m_ui);
    if (const std::uint32_t code = installation.Plan()) return code;
    // Only a copy failure carries its detail text into m_lastError.
    if (const std::uint32_t code = installation.Copy()) {
        m_lastError = installation.FailureDetail();
        return code;
    }
    // Commit receives the database and the record built from the resolved properties and folder.
    return installation.Commit(ProductDatabase(m_stateFolder), RecordFor(properties, folder));
}

// Opens and scans the package, or takes the one the last check scanned while the path still
// names it unchanged, and judges its signature under the machine's setup configuration; announce
// logs the warning an allowed unsigned package gets. The check reads setup.conf, and the
// installation that takes its package over takes its settings too, so a run reads the file once.
// A package taken over is read once more as it is installed, and each entry and block checked
// against what the scan found and the manifest signs.
std::uint32_t PackageInstaller::OpenSigned(const std::string& packagePath, Scanned& scanned, bool announce) {
    // m_verified is emptied whatever happens next, so a cached scan is used at most once and a
    // failed check leaves nothing behind.
    std::optional<Scanned> verified = std::exchange(m_verified, std::nullopt);
    // Needs both the same path string and an unchanged file; otherwise the package is opened and
    // scanned afresh with freshly read settings.
    if (verified && verified->path == packagePath && verified->file->IsStill(packagePath)) {
        scanned = std::move(*verified);
    } else {
        std::optional<SetupConfiguration> settings =
            ReadSetupConfiguration(SetupConfigurationPath(), m_lastError);
        // Unreadable settings give ERROR_BAD_CONFIGURATION, with whatever text
        // ReadSetupConfiguration left in m_lastError.
        if (!settings) return ERROR_BAD_CONFIGURATION;
        scanned = Scanned{packagePath, std::make_unique<PackageFile>(), {}, *settings};
        if (const std::uint32_t code = scanned.file->Open(packagePath)) return code;
        std::string problem;
        if (const std::uint32_t code =
                scanned.file->Scan(scanned.contents, problem, KeepReadingUnlessCancelled())) {
            // The prefix is added only when Scan named a problem.
            if (!problem.empty()) m_lastError = "the package is damaged: " + problem;
            return code;
        }
    }
    // A package taken over is still judged here, with the settings saved alongside its scan.
    return CheckPublisher(scanned.contents, scanned.settings, announce);
}

// A long read asks the handler, with a progress message that moves nothing, whether to go on:
// that answer is how a cancel reaches the installer.
KeepReading PackageInstaller::KeepReadingUnlessCancelled() {
    // The lambda captures this, so it must not outlive the installer; it is the only place that
    // sets m_cancelled.
    return [this] {
        // Only IDCANCEL stops the reading; any other answer lets it go on.
        if (m_ui.Send(INSTALLMESSAGE_PROGRESS, "1: 1 2: 0 3: 0") != IDCANCEL) return true;
        m_cancelled = true;
        return false;
    };
}

std::uint32_t PackageInstaller::VerifyPackage(const std::string& packagePath) {
    m_lastError.clear();
    try {
        Scanned scanned;
        // false: verifying logs no unsigned-package warning; the warning comes when the package is
        // installed.
        const std::uint32_t code = OpenSigned(packagePath, scanned, false);
        // Only a successful check is kept for InstallProduct to take over.
        if (code == ERROR_SUCCESS) m_verified = std::move(scanned);
        return code;
    } catch (...) {
        return ERROR_INSTALL_FAILURE;
    }
}

std::uint32_t PackageInstaller::CheckPublisher(PackageContents& contents, const SetupConfiguration& settings,
                                               bool announce) {
    // Either a signed manifest or a signature means the package must authenticate; the
    // allowUnsignedPackages setting matters only when both are absent.
    if (contents.signedManifest || contents.signature) {
        // Reset before authenticating, so a cancel from an earlier call is not read as this one's.
        m_cancelled = false;
        const std::uint32_t code = AuthenticatePackage(contents, m_publishers.get(),
                                                       KeepReadingUnlessCancelled(), m_lastError);
        // A cancel overrides the result, and any error text written during the cancelled check is
        // dropped.
        if (!m_cancelled) return code;
        m_lastError.clear();
        return ERROR_INSTALL_USEREXIT;
    }
    if (!settings.allowUnsignedPackages) {
        m_lastError = "the package is not signed";
        return ERROR_INSTALL_PACKAGE_REJECTED;
    }
    // The warning names the setup configuration path, so an administrator can see which setting
    // let the package through.
    if (announce) m_ui.Send(INSTALLMESSAGE_WARNING, "the package is not signed; it is installed because " +
                                          SetupConfigurationPath() + " allows unsigned packages");
    return ERROR_SUCCESS;
}

void PackageInstaller::ReportProperties(const PropertyMap& properties) const {
    for (const auto& [name, value] : properties) {
        // Sends one message for each property, such as "Property(S): INSTALLDIR = /opt/x".
        m_ui.Send(INSTALLMESSAGE_INFO, "Property(S): " + name + " = " + value);
    }
}

std::uint32_t PackageInstaller::EnumRelatedProducts(const std::string& upgradeCode,
                                                    std::uint32_t index, std::string& productCode) {
    try {
        // The requested code is put in canonical form before it is compared with the stored codes.
        const std::string wanted = CanonicalGuid(upgradeCode);
        std::uint32_t seen = 0;
        for (const ProductRecord& record : ProductDatabase(m_stateFolder).All()) {
            // Records with no upgrade code never match, even when the canonical form of the
            // request is empty.
            if (record.upgradeCode.empty() || record.upgradeCode != wanted) continue;
            // index counts only matching records, in product-code order; with matches A and B,
            // index 1 gives B and index 2 gives ERROR_NO_MORE_ITEMS.
            if (seen++ == index) {
                productCode = record.productCode;
                return ERROR_SUCCESS;
            }
        }
        return ERROR_NO_MORE_ITEMS;
    } catch (...) {
        return ERROR_NO_MORE_ITEMS;
    }
}

std::uint32_t PackageInstaller::ConfigureProductAbsent(const std::string& productCode) {
    try {
        // Takes the same lock as installation, so a removal and an installation never change the
        // records at the same time.
        const InstallerLock lock(m_stateFolder);
        if (lock.Status() != ERROR_SUCCESS) return lock.Status();
        const ProductDatabase database(m_stateFolder);
        ProductRecord record;
        if (const std::uint32_t code = ReadProduct(database, productCode, record)) return code;
        return RemoveProduct(database, record, m_ui);
    } catch (...) {
        return ERROR_INSTALL_FAILURE;
    }
}

std::uint32_t PackageInstaller::GetProductInfo(const std::string& productCode,
                                               const std::string& property, std::string& value) {
    try {
        // InstallLocation is the only fact answered; it is read without taking the lock.
        if (property != INSTALLPROPERTY_INSTALLLOCATION) return ERROR_UNKNOWN_PROPERTY;
        ProductRecord record;
        if (const std::uint32_t code = ReadProduct(ProductDatabase(m_stateFolder), productCode, record)) {
            return code;
        }
        value = record.installFolder;
        return ERROR_SUCCESS;
    } catch (...) {
        return ERROR_BAD_CONFIGURATION;
    }
}

// nullopt for any code without a text here, ERROR_SUCCESS included.
std::optional<std::string> PackageInstaller::MessageText(std::uint32_t errorCode) const {
    switch (errorCode) {
        case ERROR_ACCESS_DENIED:
            return "Access was denied: the setup lacks the rights this step needs.";
        case ERROR_INSTALL_USEREXIT:
            return "The installation was cancelled; nothing of it was kept.";
        case ERROR_INSTALL_FAILURE:
            return "The installation failed and every change it had made was undone.";
        case ERROR_UNKNOWN_PRODUCT:
            return "That product is not installed on this machine.";
        case ERROR_BAD_CONFIGURATION:
            return "The record of this installed product is damaged.";
        case ERROR_INSTALL_ALREADY_RUNNING:
            return "Another installation is running. Wait for it to end, then try again.";
        case ERROR_INSTALL_PACKAGE_OPEN_FAILED:
            return "The installation package could not be opened. Check that it exists and can be "
                   "read.";
        case ERROR_INSTALL_PACKAGE_INVALID:
            return "The installation package is damaged or is not a package this installer can "
                   "use.";
        case ERROR_INSTALL_PACKAGE_REJECTED:
            return "The installation package is not signed by a publisher this machine trusts.";
        case ERROR_INSTALL_TRANSFORM_FAILURE:
            return "A transform could not be applied: it is missing, unreadable or not a "
                   "transform.";
        case ERROR_PRODUCT_VERSION:
            return "Another version of this product is already installed.";
        case ERROR_INVALID_COMMAND_LINE:
            return "The installer's command line could not be read.";
        case ERROR_SUCCESS_REBOOT_INITIATED:
            return "The installation is done; the machine is restarting to finish it.";
        case ERROR_SUCCESS_REBOOT_REQUIRED:
            return "The installation is done; restart the machine to finish it.";
        default:
            return std::nullopt;
    }
}

}  // namespace platform
