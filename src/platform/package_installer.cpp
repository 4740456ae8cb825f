#include "platform/package_installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <unordered_set>

#include "platform/machine_paths.h"
#include "platform/package_archive.h"
#include "platform/package_database.h"
#include "platform/package_transaction.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A transform only lists properties; one this large is something else.
constexpr std::streamsize kMaxTransformBytes = 1 << 20;

// ---- Properties -------------------------------------------------------------------------------

std::optional<std::string> ReadSmallFile(const std::string& path, std::streamsize limit) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string text(static_cast<std::size_t>(limit) + 1, '\0');
    file.read(text.data(), limit + 1);
    if (file.bad() || file.gcount() > limit) return std::nullopt;
    text.resize(static_cast<std::size_t>(file.gcount()));
    return text;
}

std::string Value(const PropertyMap& properties, const char* name) {
    const auto found = properties.find(name);
    return found == properties.end() ? std::string() : found->second;
}

// The transforms' texts in their order; nullopt for one that cannot be read.
std::vector<std::optional<std::string>> ReadTransforms(const std::vector<std::string>& paths) {
    std::vector<std::optional<std::string>> texts;
    for (const std::string& path : paths) texts.push_back(ReadSmallFile(path, kMaxTransformBytes));
    return texts;
}

// The install folder as an absolute path without "." or ".." parts or a trailing slash; empty when
// the value is not an absolute path.
std::string InstallFolder(const PropertyMap& properties) {
    const fs::path folder = fs::path(Value(properties, "INSTALLDIR")).lexically_normal();
    if (!folder.is_absolute()) return {};
    std::string text = folder.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

ProductRecord RecordFor(const PropertyMap& properties, const std::string& installFolder) {
    ProductRecord record;
    record.productCode = CanonicalGuid(Value(properties, "ProductCode"));
    record.upgradeCode = CanonicalGuid(Value(properties, "UpgradeCode"));
    record.productName = Value(properties, "ProductName");
    record.productVersion = Value(properties, "ProductVersion");
    record.installFolder = installFolder;
    record.installedAt = UtcNow();
    return record;
}

// ---- The disk ---------------------------------------------------------------------------------

enum class OnDisk { Missing, Folder, File, Other, Unknown };

OnDisk Inspect(const std::string& path, bool followLinks) {
    struct stat status {};
    const int result = followLinks ? stat(path.c_str(), &status) : lstat(path.c_str(), &status);
    if (result != 0) return errno == ENOENT ? OnDisk::Missing : OnDisk::Unknown;
    if (S_ISDIR(status.st_mode)) return OnDisk::Folder;
    return S_ISREG(status.st_mode) ? OnDisk::File : OnDisk::Other;
}

std::string Join(const std::string& folder, const std::string& relative) {
    return folder == "/" ? "/" + relative : folder + "/" + relative;
}

// The install folder's missing ancestors are made as well; links on the way to it are the machine
// owner's and are followed.
std::vector<std::string> FolderAndAncestors(const std::string& folder) {
    std::vector<std::string> chain;
    for (fs::path at = folder; at.has_relative_path(); at = at.parent_path()) {
        chain.insert(chain.begin(), at.string());
    }
    return chain;
}

// Payload folders, named or implied by the files in them, sorted so that each parent comes first.
std::set<std::string> PayloadFolders(const std::vector<PayloadEntry>& payload) {
    std::set<std::string> folders;
    for (const PayloadEntry& entry : payload) {
        if (entry.folder) folders.insert(entry.path);
        for (std::size_t slash = entry.path.find('/'); slash != std::string::npos;
             slash = entry.path.find('/', slash + 1)) {
            folders.insert(entry.path.substr(0, slash));
        }
    }
    return folders;
}

std::unordered_set<std::string> FilesOfOtherProducts(const ProductDatabase& database,
                                                     const std::string& productCode) {
    std::unordered_set<std::string> files;
    for (const ProductRecord& other : database.All()) {
        if (other.productCode != productCode) files.insert(other.files.begin(), other.files.end());
    }
    return files;
}

// Deepest first, and only those left empty: what else is in them is not ours to take.
void RemoveEmptyFolders(const std::vector<std::string>& folders,
                        const std::unordered_set<std::string>& keep) {
    std::vector<std::string> deepestFirst(folders);
    std::sort(deepestFirst.rbegin(), deepestFirst.rend());
    for (const std::string& folder : deepestFirst) {
        if (keep.count(folder) == 0) rmdir(folder.c_str());
    }
}

// What an earlier install of the same product has that this one does not.
void RemoveLeftovers(const ProductDatabase& database, const ProductRecord& previous,
                     const ProductRecord& current) {
    const std::unordered_set<std::string> shared =
        FilesOfOtherProducts(database, current.productCode);
    const std::unordered_set<std::string> kept(current.files.begin(), current.files.end());
    for (const std::string& file : previous.files) {
        if (kept.count(file) == 0 && shared.count(file) == 0) unlink(file.c_str());
    }
    RemoveEmptyFolders(previous.folders, {current.folders.begin(), current.folders.end()});
}

// ---- Installing -------------------------------------------------------------------------------

// Closes a descriptor it holds when it goes, so that a stream stopped halfway leaks nothing.
// Threads: one thread. Owns the descriptor.
class Descriptor {
public:
    ~Descriptor() { Reset(-1); }
    int Get() const { return m_fd; }
    void Reset(int fd) {
        if (m_fd >= 0) close(m_fd);
        m_fd = fd;
    }
    bool Close() {
        const int fd = m_fd;
        m_fd = -1;
        return close(fd) == 0;
    }

private:
    int m_fd = -1;
};

// One installation of a scanned package into its folder: looks at the disk, copies the payload with
// progress, and commits with the product's record, undoing everything when any step fails.
// Threads: the installing thread. Borrows the package and the contents; owns its transaction.
class Installation : public PayloadSink {
public:
    Installation(PackageFile& package, const PackageContents& contents, std::string installFolder,
                 const UiTarget& ui)
        : m_package(package),
          m_contents(contents),
          m_folder(std::move(installFolder)),
          m_progress(ui, contents.payloadBytes) {}

    std::uint32_t Plan() {
        for (const std::string& folder : FolderAndAncestors(m_folder)) {
            if (!PlanFolder(folder, true)) return ERROR_INSTALL_FAILURE;
        }
        for (const std::string& folder : PayloadFolders(m_contents.payload)) {
            if (!PlanFolder(Join(m_folder, folder), false)) return ERROR_INSTALL_FAILURE;
        }
        for (const PayloadEntry& entry : m_contents.payload) {
            if (!entry.folder && !PlanFile(Join(m_folder, entry.path)))
                return ERROR_INSTALL_FAILURE;
        }
        return ERROR_SUCCESS;
    }

    std::uint32_t Copy() {
        if (!m_progress.Reset()) return Undo(ERROR_INSTALL_USEREXIT);
        for (const std::string& folder : m_foldersToMake) {
            if (!m_transaction.CreateFolder(folder)) return Undo(ERROR_INSTALL_FAILURE);
        }
        if (const std::uint32_t code = m_package.Stream(m_contents, *this)) return Undo(code);
        if (!m_progress.Finish()) return Undo(ERROR_INSTALL_USEREXIT);
        return ERROR_SUCCESS;
    }

    std::uint32_t Commit(const ProductDatabase& database, ProductRecord record) {
        ProductRecord previous;
        const bool replacing =
            database.Read(record.productCode, previous) == ProductDatabase::Lookup::Found;
        if (!m_transaction.Commit()) return ERROR_INSTALL_FAILURE;
        record.files = m_files;
        record.folders = OwnedFolders(database);
        if (!database.Write(record)) return Undo(ERROR_INSTALL_FAILURE);
        m_transaction.Finish();
        if (replacing) RemoveLeftovers(database, previous, record);
        return ERROR_SUCCESS;
    }

    std::uint32_t BeginFile(const PayloadEntry& entry) override {
        const std::string path = Join(m_folder, entry.path);
        const bool replaces = m_existingFiles.count(path) != 0;
        m_file.Reset(m_transaction.CreateFile(path, replaces, 0644 | entry.executableBits));
        if (m_file.Get() < 0) return ERROR_INSTALL_FAILURE;
        m_files.push_back(path);
        m_fileSize = entry.size;
        m_written = 0;
        return ERROR_SUCCESS;
    }

    std::uint32_t Write(const void* data, std::size_t size, std::int64_t offset) override {
        const char* bytes = static_cast<const char*>(data);
        for (std::size_t done = 0; done < size;) {
            const ssize_t written = pwrite(m_file.Get(), bytes + done, size - done,
                                           static_cast<off_t>(offset) + static_cast<off_t>(done));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return ERROR_INSTALL_FAILURE;
            done += static_cast<std::size_t>(written);
        }
        m_written = static_cast<std::uint64_t>(offset) + size;
        return m_progress.Advance(size) ? ERROR_SUCCESS : ERROR_INSTALL_USEREXIT;
    }

    std::uint32_t EndFile() override {
        // A file that ends in a hole has no block to write its last bytes.
        const bool sized =
            m_written >= m_fileSize || ftruncate(m_file.Get(), static_cast<off_t>(m_fileSize)) == 0;
        const bool closed = m_file.Close();
        return sized && closed ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
    }

private:
    bool PlanFolder(const std::string& path, bool followLinks) {
        m_neededFolders.insert(path);
        switch (Inspect(path, followLinks)) {
            case OnDisk::Missing:
                m_foldersToMake.push_back(path);
                return true;
            case OnDisk::Folder:
                return true;
            default:
                // A file, or a link that could lead out of the install folder.
                return false;
        }
    }

    bool PlanFile(const std::string& path) {
        switch (Inspect(path, false)) {
            case OnDisk::Missing:
                return true;
            case OnDisk::File:
                m_existingFiles.insert(path);
                return true;
            default:
                return false;
        }
    }

    std::uint32_t Undo(std::uint32_t code) {
        m_file.Reset(-1);
        m_transaction.Rollback();
        return code;
    }

    // What this installation made, and the folders it needs that installed products made (an
    // earlier version of this one among them), so the folder goes with whichever leaves last.
    std::vector<std::string> OwnedFolders(const ProductDatabase& database) const {
        std::set<std::string> owned(m_transaction.CreatedFolders().begin(),
                                    m_transaction.CreatedFolders().end());
        for (const ProductRecord& product : database.All()) {
            for (const std::string& folder : product.folders) {
                if (m_neededFolders.count(folder) != 0) owned.insert(folder);
            }
        }
        return {owned.begin(), owned.end()};
    }

    PackageFile& m_package;
    const PackageContents& m_contents;
    const std::string m_folder;
    ProgressReporter m_progress;
    InstallTransaction m_transaction;
    std::vector<std::string> m_foldersToMake;
    std::unordered_set<std::string> m_neededFolders;
    std::unordered_set<std::string> m_existingFiles;
    std::vector<std::string> m_files;
    Descriptor m_file;
    std::uint64_t m_fileSize = 0;
    std::uint64_t m_written = 0;
};

// ---- Removing ---------------------------------------------------------------------------------

// The record of an installed product, as an installer code.
std::uint32_t ReadProduct(const ProductDatabase& database, const std::string& productCode,
                          ProductRecord& record) {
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

bool IsRemovable(const std::string& path) {
    const OnDisk state = Inspect(path, false);
    return state == OnDisk::File || state == OnDisk::Other;
}

std::uint32_t RemoveProduct(const ProductDatabase& database, const ProductRecord& record,
                            const UiTarget& ui) {
    const std::unordered_set<std::string> shared =
        FilesOfOtherProducts(database, record.productCode);
    ProgressReporter progress(ui, record.files.size());
    if (!progress.Reset()) return ERROR_INSTALL_USEREXIT;
    RemovalTransaction removal;  // puts every moved file back unless finished
    for (const std::string& file : record.files) {
        if (shared.count(file) == 0 && IsRemovable(file) && !removal.MoveAside(file)) {
            return ERROR_INSTALL_FAILURE;
        }
        if (!progress.Advance(1)) return ERROR_INSTALL_USEREXIT;
    }
    if (!progress.Finish()) return ERROR_INSTALL_USEREXIT;
    if (!database.Remove(record.productCode)) return ERROR_INSTALL_FAILURE;
    removal.Finish();
    RemoveEmptyFolders(record.folders, {});
    return ERROR_SUCCESS;
}

}  // namespace

PackageInstaller::PackageInstaller() : PackageInstaller(MachinePath("/var/lib/quarn-setup")) {}

PackageInstaller::PackageInstaller(std::string stateFolder)
    : m_stateFolder(std::move(stateFolder)) {}

void PackageInstaller::SetInternalUI(std::uint32_t level) {
    m_uiLevel = level;
}

void PackageInstaller::SetExternalUI(InstallerUiHandlerFunction handler,
                                     std::uint32_t messageFilter, void* context) {
    m_ui = UiTarget{handler, messageFilter, context};
}

std::uint32_t PackageInstaller::InstallProduct(const std::string& packagePath,
                                               const std::string& commandLine) {
    try {
        const std::optional<CommandLine> parsed = ParseCommandLine(commandLine);
        if (!parsed) return ERROR_INVALID_COMMAND_LINE;
        const InstallerLock lock(m_stateFolder);
        if (lock.Status() != ERROR_SUCCESS) return lock.Status();
        PropertyMap properties;
        const std::uint32_t result = Install(packagePath, *parsed, properties);
        ReportProperties(properties);
        return result;
    } catch (...) {
        // Out of memory, say: the installation's transaction has undone its changes on the way out.
        return ERROR_INSTALL_FAILURE;
    }
}

std::uint32_t PackageInstaller::Install(const std::string& packagePath,
                                        const CommandLine& commandLine,
                                        PropertyMap& properties) const {
    PackageFile package;
    PackageContents contents;
    if (const std::uint32_t code = package.Open(packagePath)) return code;
    if (const std::uint32_t code = package.Scan(contents)) return code;
    if (const std::uint32_t code = ResolveProperties(contents.manifest, ReadTransforms(commandLine.transforms),
                                                     commandLine.properties, properties)) {
        return code;
    }
    const std::string folder = InstallFolder(properties);
    if (folder.empty()) return ERROR_INSTALL_FAILURE;
    Installation installation(package, contents, folder, m_ui);
    if (const std::uint32_t code = installation.Plan()) return code;
    if (const std::uint32_t code = installation.Copy()) return code;
    return installation.Commit(ProductDatabase(m_stateFolder), RecordFor(properties, folder));
}

void PackageInstaller::ReportProperties(const PropertyMap& properties) const {
    for (const auto& [name, value] : properties) {
        m_ui.Send(INSTALLMESSAGE_INFO, "Property(S): " + name + " = " + value);
    }
}

std::uint32_t PackageInstaller::EnumRelatedProducts(const std::string& upgradeCode,
                                                    std::uint32_t index, std::string& productCode) {
    try {
        const std::string wanted = CanonicalGuid(upgradeCode);
        std::uint32_t seen = 0;
        for (const ProductRecord& record : ProductDatabase(m_stateFolder).All()) {
            if (record.upgradeCode.empty() || record.upgradeCode != wanted) continue;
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
