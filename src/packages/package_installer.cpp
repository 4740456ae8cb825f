#include "packages/package_installer.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "packages/installer_lock.h"
#include "packages/package_archive.h"
#include "packages/package_authentication.h"
#include "packages/package_database.h"
#include "packages/package_installation.h"
#include "packages/package_programs.h"
#include "packages/package_removal.h"
#include "packages/removal_journal.h"
#include "packages/system_folders.h"
#include "platform/linux/linux_machine_paths.h"
#include "platform/linux/linux_processes.h"
#include "platform/package_signature_texts.h"

namespace packages {
namespace {

namespace fs = std::filesystem;

// The record of an installed product in a listing, as an installer code; why a damaged one is
// damaged goes to detail.
std::uint32_t FindProduct(const RecordFiles& records, const std::string& productCode,
                          ProductRecord& record, std::string& detail) {
    const ProductDatabase::RecordFile* file = FindRecord(records, productCode);
    if (file == nullptr) return platform::ERROR_UNKNOWN_PRODUCT;
    if (file->lookup == ProductDatabase::Lookup::Damaged) {
        detail = "the record " + file->fileName + " is damaged: " + RecordDamageText(file->damage);
        return ERROR_BAD_CONFIGURATION;
    }
    record = file->record;
    return platform::ERROR_SUCCESS;
}

// A folder whose name passes can still lead to a system folder through a link on its way.
bool LeadsToSystemFolder(const std::string& folder) {
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(folder, error);
    return !error && IsSystemFolder(resolved.string());
}

// Every property the request sets has a name a package could give it.
bool IsSoundRequest(const platform::InstallRequest& request) {
    return std::all_of(request.properties.begin(), request.properties.end(),
                       [](const auto& property) { return IsRequestableName(property.first); });
}

// A value the package leaves empty is no value.
std::optional<std::string> Present(const PropertyMap& properties, const char* name) {
    std::string value = PropertyValue(properties, name);
    if (value.empty()) return std::nullopt;
    return value;
}

// The product the resolved properties describe.
platform::InstalledProduct ProductOf(const PropertyMap& properties) {
    return platform::InstalledProduct{
        PropertyValue(properties, "ProductCode"), PropertyValue(properties, "UpgradeCode"),
        PropertyValue(properties, "ProductName"), PropertyValue(properties, "ProductVersion"),
        Present(properties, "SOURCELIST"),        Present(properties, "KxInstallOverwrite")};
}

// Once the properties are resolved the observer hears of the product, whatever comes of it;
// an installation that got no further names none.
void ReportProduct(const PropertyMap& properties, platform::InstallObserver& observer) {
    if (!properties.empty()) observer.ProductResolved(ProductOf(properties));
}

}  // namespace

PackageInstaller::PackageInstaller()
    : PackageInstaller(platform::LinuxMachinePaths().InstallerStateFolder()) {}

PackageInstaller::PackageInstaller(std::string stateFolder,
                                   std::shared_ptr<const platform::Processes> processes)
    : m_stateFolder(std::move(stateFolder)),
      m_processes(processes ? std::move(processes) : std::make_shared<platform::LinuxProcesses>()) {
}

void PackageInstaller::SetInternalUI(std::uint32_t level) {
    m_uiLevel = level;
}

void PackageInstaller::SetPublisherJudge(std::shared_ptr<const platform::PublisherJudge> judge) {
    m_publishers = std::move(judge);
}

std::uint32_t PackageInstaller::InstallProduct(const platform::InstallRequest& request,
                                               platform::InstallObserver& observer) {
    m_lastError.clear();
    m_related.reset();
    try {
        if (!IsSoundRequest(request)) return ERROR_INVALID_COMMAND_LINE;
        const InstallerLock lock(m_stateFolder);
        if (lock.Status() != platform::ERROR_SUCCESS) return lock.Status();
        std::string finished;
        if (const std::uint32_t code = ResumeRemoval(finished)) return code;
        PropertyMap properties;
        const std::uint32_t result = Install(request, observer, properties);
        ReportProduct(properties, observer);
        return result;
    } catch (...) {
        // Out of memory, say: the installation's transaction has undone its changes on the way out.
        return platform::ERROR_INSTALL_FAILURE;
    }
}

std::uint32_t PackageInstaller::InspectPackage(const platform::InstallRequest& request,
                                               platform::InstallObserver& observer,
                                               platform::PackageIdentity& identity) {
    m_lastError.clear();
    try {
        if (!IsSoundRequest(request)) return ERROR_INVALID_COMMAND_LINE;
        Scanned package;
        PropertyMap properties;
        std::string folder;
        std::uint32_t result = Prepare(request, observer, package, properties, folder);
        // What the installation would find only as it copies, the plan reads for.
        if (result == platform::ERROR_SUCCESS)
            result = CheckSignedContent(*package.file, package.contents, observer, m_lastError);
        ReportProduct(properties, observer);
        if (result == platform::ERROR_SUCCESS) {
            const ProductRecord record = RecordFor(properties, folder);
            identity = platform::PackageIdentity{record.productCode, record.installFolder};
        }
        return result;
    } catch (...) {
        return platform::ERROR_INSTALL_FAILURE;
    }
}

std::uint32_t PackageInstaller::Install(const platform::InstallRequest& request,
                                        platform::InstallObserver& observer,
                                        PropertyMap& properties) {
    Scanned package;
    std::string folder;
    if (const std::uint32_t code = Prepare(request, observer, package, properties, folder))
        return code;
    Installation installation(*package.file, package.contents, folder, observer);
    if (const std::uint32_t code = installation.Plan()) return code;
    if (const std::uint32_t code = installation.Copy()) {
        m_lastError = installation.FailureDetail();
        return code;
    }
    ProgramsInUse programs(*m_processes, observer);
    const std::uint32_t committed = installation.Commit(ProductDatabase(m_stateFolder),
                                                        RecordFor(properties, folder), programs);
    if (committed != platform::ERROR_SUCCESS && !programs.FailureDetail().empty())
        m_lastError = programs.FailureDetail();
    return committed;
}

// Everything of an installation that comes before its first write: the package opened and judged,
// its properties resolved, and the folder they name.
std::uint32_t PackageInstaller::Prepare(const platform::InstallRequest& request,
                                        platform::InstallObserver& observer, Scanned& package,
                                        PropertyMap& properties, std::string& folder) {
    if (const std::uint32_t code = OpenSigned(request.package, observer, package, true))
        return code;
    if (const std::uint32_t code =
            ResolveProperties(package.contents.packageJson, ReadTransforms(request.transforms),
                              request.properties, properties)) {
        return code;
    }
    folder = InstallFolder(properties);
    if (folder.empty()) return platform::ERROR_INSTALL_FAILURE;
    if (LeadsToSystemFolder(folder)) {
        m_lastError = "the installation folder " + folder + " leads to a system folder";
        properties.clear();  // the observer must not hear of it as where the product went
        return platform::ERROR_INSTALL_PACKAGE_INVALID;
    }
    return platform::ERROR_SUCCESS;
}

// A removal cut short (killed, or the power gone) is finished or undone before anything else
// changes the machine; until it is, nothing may.
std::uint32_t PackageInstaller::ResumeRemoval(std::string& finishedProduct) {
    const RemovalJournal journal(m_stateFolder);
    const std::uint32_t code =
        ResumeInterruptedRemoval(ProductDatabase(m_stateFolder), journal, finishedProduct);
    if (code != platform::ERROR_SUCCESS) {
        m_lastError =
            "a removal that was cut short earlier cannot be finished or undone; what it "
            "moved aside is listed in " +
            journal.Path();
    }
    return code;
}

// Opens and scans the package, or takes the one the last check scanned while the path still
// names it unchanged, and judges its signature under the machine's setup configuration; announce
// logs the warning an allowed unsigned package gets. The check reads setup.conf, and the
// installation that takes its package over takes its settings too, so a run reads the file once.
// A package taken over is read once more as it is installed, and each entry and block checked
// against what the scan found and the manifest signs.
std::uint32_t PackageInstaller::OpenSigned(const std::string& packagePath,
                                           platform::InstallObserver& observer, Scanned& scanned,
                                           bool announce) {
    std::optional<Scanned> verified = std::exchange(m_verified, std::nullopt);
    if (verified && verified->path == packagePath && verified->file->IsStill(packagePath)) {
        scanned = std::move(*verified);
    } else {
        std::optional<platform::SetupConfiguration> settings = platform::ReadSetupConfiguration(
            platform::LinuxMachinePaths().ConfigurationFile(), m_lastError);
        if (!settings) return ERROR_BAD_CONFIGURATION;
        scanned = Scanned{packagePath, std::make_unique<PackageFile>(), {}, *settings};
        if (const std::uint32_t code = scanned.file->Open(packagePath)) return code;
        std::string problem;
        if (const std::uint32_t code = scanned.file->Scan(scanned.contents, problem,
                                                          KeepReadingUnlessCancelled(observer))) {
            if (!problem.empty()) m_lastError = "the package is damaged: " + problem;
            return code;
        }
    }
    return CheckPublisher(scanned.contents, scanned.settings, observer, announce);
}

// A long read asks the observer, moving nothing, whether to go on: that answer is how a cancel
// reaches the installer.
KeepReading PackageInstaller::KeepReadingUnlessCancelled(platform::InstallObserver& observer) {
    return [this, &observer] {
        if (observer.KeepGoing()) return true;
        m_cancelled = true;
        return false;
    };
}

std::uint32_t PackageInstaller::VerifyPackage(const std::string& packagePath,
                                              platform::InstallObserver& observer) {
    m_lastError.clear();
    try {
        Scanned scanned;
        const std::uint32_t code = OpenSigned(packagePath, observer, scanned, false);
        if (code == platform::ERROR_SUCCESS) m_verified = std::move(scanned);
        return code;
    } catch (...) {
        return platform::ERROR_INSTALL_FAILURE;
    }
}

std::uint32_t PackageInstaller::CheckPublisher(PackageContents& contents,
                                               const platform::SetupConfiguration& settings,
                                               platform::InstallObserver& observer, bool announce) {
    if (contents.signedManifest || contents.signature) {
        m_cancelled = false;
        const std::uint32_t code = AuthenticatePackage(
            contents, m_publishers.get(), KeepReadingUnlessCancelled(observer), m_lastError);
        if (!m_cancelled) return code;
        m_lastError.clear();
        return platform::ERROR_INSTALL_USEREXIT;
    }
    if (!settings.allowUnsignedPackages) {
        m_lastError = platform::kUnsignedPackageText;
        return platform::ERROR_INSTALL_PACKAGE_REJECTED;
    }
    if (announce)
        observer.Warning(platform::UnsignedPackageAllowedText(
            platform::LinuxMachinePaths().ConfigurationFile()));
    return platform::ERROR_SUCCESS;
}

std::uint32_t PackageInstaller::EnumRelatedProducts(const std::string& upgradeCode,
                                                    std::uint32_t index, std::string& productCode) {
    try {
        const std::string wanted = platform::CanonicalGuid(upgradeCode);
        std::uint32_t seen = 0;
        for (const ProductRecord& record : RelatedProducts()) {
            if (record.upgradeCode.empty() || record.upgradeCode != wanted) continue;
            if (seen++ == index) {
                productCode = record.productCode;
                return platform::ERROR_SUCCESS;
            }
        }
        return platform::ERROR_NO_MORE_ITEMS;
    } catch (...) {
        return platform::ERROR_NO_MORE_ITEMS;
    }
}

// A caller asks about the upgrade codes one after another (a setup, about forty of them); the
// records are read once for all of them, and again only when the folder shows a change.
const std::vector<ProductRecord>& PackageInstaller::RelatedProducts() {
    const ProductDatabase database(m_stateFolder);
    std::optional<std::string> stamp = database.Stamp();
    if (!m_related || !stamp || m_related->stamp != *stamp) {
        m_related = RecordsRead{stamp.value_or(std::string()), database.All()};
    }
    return m_related->records;
}

std::uint32_t PackageInstaller::ConfigureProductAbsent(const std::string& productCode,
                                                       platform::InstallObserver& observer) {
    m_lastError.clear();
    m_related.reset();
    try {
        const InstallerLock lock(m_stateFolder);
        if (lock.Status() != platform::ERROR_SUCCESS) return lock.Status();
        std::string finished;
        if (const std::uint32_t code = ResumeRemoval(finished)) return code;
        // The removal asked for is the one that was cut short, and it is complete now.
        if (platform::IsGuid(productCode) && finished == platform::CanonicalGuid(productCode))
            return platform::ERROR_SUCCESS;
        const ProductDatabase database(m_stateFolder);
        const std::optional<RecordFiles> records = database.Records();
        if (!records) return platform::ERROR_INSTALL_FAILURE;
        ProductRecord record;
        if (const std::uint32_t code = FindProduct(*records, productCode, record, m_lastError)) {
            return code;
        }
        ProgramsInUse programs(*m_processes, observer);
        const std::uint32_t removed = RemoveProduct(
            database, *records, record, RemovalJournal(m_stateFolder), observer, programs);
        if (!programs.FailureDetail().empty()) m_lastError = programs.FailureDetail();
        if (removed == ERROR_BAD_CONFIGURATION) {
            m_lastError =
                "a link now stands between " + record.installFolder + " and what its record lists";
        }
        return removed;
    } catch (...) {
        return platform::ERROR_INSTALL_FAILURE;
    }
}

std::uint32_t PackageInstaller::GetProductInfo(const std::string& productCode,
                                               const std::string& property, std::string& value) {
    try {
        if (property != platform::INSTALLPROPERTY_INSTALLLOCATION)
            return platform::ERROR_UNKNOWN_PROPERTY;
        ProductRecord record;
        switch (ProductDatabase(m_stateFolder).Read(productCode, record)) {
            case ProductDatabase::Lookup::Missing:
                return platform::ERROR_UNKNOWN_PRODUCT;
            case ProductDatabase::Lookup::Damaged:
                return ERROR_BAD_CONFIGURATION;
            case ProductDatabase::Lookup::Found:
                break;
        }
        value = record.installFolder;
        return platform::ERROR_SUCCESS;
    } catch (...) {
        return ERROR_BAD_CONFIGURATION;
    }
}

std::optional<std::string> PackageInstaller::MessageText(std::uint32_t errorCode) const {
    switch (errorCode) {
        case ERROR_ACCESS_DENIED:
            return "Access was denied: the setup lacks the rights this step needs.";
        case platform::ERROR_INSTALL_USEREXIT:
            return "The installation was cancelled; nothing of it was kept.";
        case platform::ERROR_INSTALL_FAILURE:
            return "The installation failed and every change it had made was undone.";
        case platform::ERROR_UNKNOWN_PRODUCT:
            return "That product is not installed on this machine.";
        case ERROR_BAD_CONFIGURATION:
            return "The record of this installed product is damaged.";
        case ERROR_INSTALL_ALREADY_RUNNING:
            return "Another installation is running. Wait for it to end, then try again.";
        case platform::ERROR_INSTALL_PACKAGE_OPEN_FAILED:
            return "The installation package could not be opened. Check that it exists and can be "
                   "read.";
        case platform::ERROR_INSTALL_PACKAGE_INVALID:
            return "The installation package is damaged or is not a package this installer can "
                   "use.";
        case platform::ERROR_INSTALL_PACKAGE_REJECTED:
            return "The installation package is not signed by a publisher this machine trusts.";
        case platform::ERROR_INSTALL_TRANSFORM_FAILURE:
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

}  // namespace packages
