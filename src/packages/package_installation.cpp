#include "packages/package_installation.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <set>
#include <thread>

#include "packages/buffer_budget.h"
#include "packages/package_authentication.h"
#include "packages/package_disk.h"
#include "packages/read_ahead.h"
#include "platform/package_installer_service.h"

namespace packages {
namespace {

// Enough threads that hashing keeps pace with the copy (one hashes about as fast as the copy goes
// into the page cache; more leave room for a faster machine and for blocks that come at once).
constexpr unsigned kMaxDigestThreads = 4;
// The buffers a signed copy reads into, 2 MiB, one huge page: a run's memory must not grow with the
// package. With blocks of the default size they leave the digest threads room for a block or two
// besides what the copy holds, and measured, the copy then seldom waits for them.
constexpr std::size_t kLeastReadBuffers = 8;

// The cores this process may run on: its affinity, which a container or taskset may narrow below
// the machine's count.
unsigned UsableCores() {
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0)
        return static_cast<unsigned>(std::max(CPU_COUNT(&cores), 1));
    return std::max(std::thread::hardware_concurrency(), 1u);
}

// The installing thread keeps a core for the copy; the others hash, though never fewer than two
// threads beside it: it and the reading thread wait for the disk often enough that on two cores a
// second digest thread still gains. With no core to spare, the installing thread hashes the blocks
// itself: a thread of their own would only take turns with it.
std::size_t DigestThreads() {
    const unsigned cores = UsableCores();
    if (cores < 2) return 0;
    return std::clamp(cores - 1, 2u, kMaxDigestThreads);
}

// A package of larger blocks gets more buffers than the least, as its budget needs.
std::size_t ReadBuffersFor(const std::vector<PayloadEntry>& payload) {
    std::uint64_t largestBlock = 0;
    for (const PayloadEntry& entry : payload) {
        if (!entry.signedDigests) continue;
        const std::uint64_t blockSize = entry.signedDigests->blockSize;
        largestBlock =
            std::max(largestBlock, blockSize == 0 ? entry.size : std::min(blockSize, entry.size));
    }
    return BufferBudget::ForBlocks(largestBlock).PoolSize(kLeastReadBuffers);
}

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string Join(const std::string& folder, const std::string& relative) {
    return folder == "/" ? "/" + relative : folder + "/" + relative;
}

// The install folder's missing ancestors are made as well; links on the way to it are the machine
// owner's and are followed.
std::vector<std::string> FolderAndAncestors(const std::string& folder) {
    std::vector<std::string> chain;
    for (std::filesystem::path at = folder; at.has_relative_path(); at = at.parent_path()) {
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

// What an earlier install of the same product has that this one does not. Nothing goes through a
// link that now stands in its folder's way.
void RemoveLeftovers(const RecordFiles& records, const ProductRecord& previous,
                     const ProductRecord& current) {
    if (HasLinkOnTheWay(previous.installFolder, previous.files) ||
        HasLinkOnTheWay(previous.installFolder, previous.folders)) {
        return;
    }
    const std::unordered_set<std::string> shared =
        FilesOfOtherProducts(records, current.productCode);
    const std::unordered_set<std::string> kept(current.files.begin(), current.files.end());
    for (const std::string& file : previous.files) {
        if (kept.count(file) == 0 && shared.count(file) == 0) unlink(file.c_str());
    }
    RemoveEmptyFolders(previous.folders, {current.folders.begin(), current.folders.end()});
}

// The sound record of productCode in records, when it has one.
const ProductRecord* SoundRecord(const RecordFiles& records, const std::string& productCode) {
    const ProductDatabase::RecordFile* file = FindRecord(records, productCode);
    return file != nullptr && file->lookup == ProductDatabase::Lookup::Found ? &file->record
                                                                             : nullptr;
}

}  // namespace

ProductRecord RecordFor(const PropertyMap& properties, const std::string& installFolder) {
    ProductRecord record;
    record.productCode = platform::CanonicalGuid(PropertyValue(properties, "ProductCode"));
    record.upgradeCode = platform::CanonicalGuid(PropertyValue(properties, "UpgradeCode"));
    record.productName = PropertyValue(properties, "ProductName");
    record.productVersion = PropertyValue(properties, "ProductVersion");
    record.installFolder = installFolder;
    record.installedAt = UtcNow();
    return record;
}

void Installation::Descriptor::Reset(int fd) {
    if (m_fd >= 0) close(m_fd);
    m_fd = fd;
}

bool Installation::Descriptor::Close() {
    const int fd = m_fd;
    m_fd = -1;
    return close(fd) == 0;
}

Installation::Installation(PackageFile& package, const PackageContents& contents,
                           std::string installFolder, platform::InstallObserver& observer)
    : m_package(package),
      m_contents(contents),
      m_folder(std::move(installFolder)),
      m_progress(observer, contents.payloadBytes) {}

std::uint32_t Installation::Plan() {
    for (const std::string& folder : FolderAndAncestors(m_folder)) {
        if (!PlanFolder(folder, true)) return platform::ERROR_INSTALL_FAILURE;
    }
    for (const std::string& folder : PayloadFolders(m_contents.payload)) {
        if (!PlanFolder(Join(m_folder, folder), false)) return platform::ERROR_INSTALL_FAILURE;
    }
    for (const PayloadEntry& entry : m_contents.payload) {
        if (!entry.folder && !PlanFile(Join(m_folder, entry.path)))
            return platform::ERROR_INSTALL_FAILURE;
    }
    return platform::ERROR_SUCCESS;
}

std::uint32_t Installation::Copy() {
    if (!m_progress.Reset()) return Undo(platform::ERROR_INSTALL_USEREXIT);
    for (const std::string& folder : m_foldersToMake) {
        if (!m_transaction.CreateFolder(folder)) return Undo(platform::ERROR_INSTALL_FAILURE);
    }
    if (const std::uint32_t code = Stream()) return Undo(code);
    if (!m_progress.Finish()) return Undo(platform::ERROR_INSTALL_USEREXIT);
    return platform::ERROR_SUCCESS;
}

// One listing of the records serves the whole commit: the earlier version, the folders and the
// files that other products share.
std::uint32_t Installation::Commit(const ProductDatabase& database, ProductRecord record,
                                   ProgramsInUse& programs) {
    const std::optional<RecordFiles> records = database.Records();
    if (!records) return Undo(platform::ERROR_INSTALL_FAILURE);
    const ProductRecord* found = SoundRecord(*records, record.productCode);
    const std::optional<ProductRecord> previous =
        found != nullptr ? std::optional(*found) : std::nullopt;
    if (EndProgramsInUse(*records, found, programs) != platform::ERROR_SUCCESS) {
        return Undo(platform::ERROR_INSTALL_FAILURE);
    }
    if (!m_transaction.Commit()) return platform::ERROR_INSTALL_FAILURE;
    record.files = m_files;
    record.folders = OwnedFolders(*records);
    if (!database.Write(record)) return Undo(platform::ERROR_INSTALL_FAILURE);
    m_transaction.Finish();
    if (previous) RemoveLeftovers(*records, *previous, record);
    return platform::ERROR_SUCCESS;
}

std::uint32_t Installation::BeginFile(const PayloadEntry& entry) {
    const std::string path = Join(m_folder, entry.path);
    const bool replaces = m_existingFiles.count(path) != 0;
    m_file.Reset(m_transaction.CreateFile(path, replaces, 0644 | (entry.mode & 0111)));
    if (m_file.Get() < 0) return platform::ERROR_INSTALL_FAILURE;
    m_files.push_back(path);
    m_entry = &entry;
    m_fileSize = entry.size;
    m_written = 0;
    if (!entry.signedDigests) return platform::ERROR_SUCCESS;
    if (const auto changed = m_digests->Mismatch()) return Changed(*changed);
    m_digests->Begin(entry.path, entry.size, *entry.signedDigests);
    return platform::ERROR_SUCCESS;
}

std::uint32_t Installation::Write(const void* data, std::size_t size, std::int64_t offset) {
    const char* bytes = static_cast<const char*>(data);
    for (std::size_t done = 0; done < size;) {
        const ssize_t written = pwrite(m_file.Get(), bytes + done, size - done,
                                       static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return platform::ERROR_INSTALL_FAILURE;
        done += static_cast<std::size_t>(written);
    }
    m_written = static_cast<std::uint64_t>(offset) + size;
    if (m_entry->signedDigests) m_digests->Add(data, size, static_cast<std::uint64_t>(offset));
    return m_progress.Advance(size) ? platform::ERROR_SUCCESS : platform::ERROR_INSTALL_USEREXIT;
}

std::uint32_t Installation::EndFile() {
    // A file that ends in a hole has no block to write its last bytes.
    const bool sized =
        m_written >= m_fileSize || ftruncate(m_file.Get(), static_cast<off_t>(m_fileSize)) == 0;
    const bool closed = m_file.Close();
    if (!sized || !closed) return platform::ERROR_INSTALL_FAILURE;
    if (!m_entry->signedDigests) return platform::ERROR_SUCCESS;
    if (m_written > m_fileSize) return Changed(m_entry->path);
    // Its blocks' digests are compared by the workers while the next files are copied; a mismatch
    // stops the copy at the next file, and at the latest before anything is committed.
    m_digests->End();
    return platform::ERROR_SUCCESS;
}

std::uint32_t Installation::Changed(const std::string& path) {
    m_failureDetail = ChangedAfterSigning(path);
    return platform::ERROR_INSTALL_PACKAGE_INVALID;
}

// A signed payload is read into buffers that the digest workers can hash from while the copy
// goes on, so neither a copy of the bytes nor a second pass is needed.
std::uint32_t Installation::Stream() {
    const bool signedPayload =
        std::any_of(m_contents.payload.begin(), m_contents.payload.end(),
                    [](const PayloadEntry& entry) { return entry.signedDigests.has_value(); });
    if (!signedPayload) return m_package.Stream(m_contents, *this);
    m_buffers = std::make_unique<ReadBuffers>(ReadBuffersFor(m_contents.payload));
    m_digests = std::make_unique<DigestWorkers>(*m_buffers, DigestThreads());
    std::uint32_t code = m_package.Stream(m_contents, *this, m_buffers.get());
    const std::optional<std::string> changed = m_digests->Finish();
    if (code == platform::ERROR_SUCCESS && changed) code = Changed(*changed);
    m_digests.reset();
    m_buffers.reset();
    return code;
}

bool Installation::PlanFolder(const std::string& path, bool followLinks) {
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

bool Installation::PlanFile(const std::string& path) {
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

std::uint32_t Installation::Undo(std::uint32_t code) {
    m_file.Reset(-1);
    m_transaction.Rollback();
    return code;
}

// The programs of the files already on the disk that this installation replaces, and of those the
// earlier install of the product had that no other product has (it deletes what the new one
// lacks), wherever that install was.
std::uint32_t Installation::EndProgramsInUse(const RecordFiles& records,
                                             const ProductRecord* previous,
                                             ProgramsInUse& programs) const {
    const std::vector<std::string> replaced(m_existingFiles.begin(), m_existingFiles.end());
    if (const std::uint32_t code = programs.EndAll(m_folder, replaced)) return code;
    if (previous == nullptr) return platform::ERROR_SUCCESS;
    const std::unordered_set<std::string> shared =
        FilesOfOtherProducts(records, previous->productCode);
    std::vector<std::string> earlier;
    for (const std::string& file : previous->files) {
        if (shared.count(file) == 0) earlier.push_back(file);
    }
    return programs.EndAll(previous->installFolder, earlier);
}

// What this installation made, and the folders it needs that installed products made (an earlier
// version of this one among them), so the folder goes with whichever leaves last.
std::vector<std::string> Installation::OwnedFolders(const RecordFiles& records) const {
    std::set<std::string> owned(m_transaction.CreatedFolders().begin(),
                                m_transaction.CreatedFolders().end());
    for (const ProductDatabase::RecordFile& product : records) {
        if (product.lookup != ProductDatabase::Lookup::Found) continue;
        for (const std::string& folder : product.record.folders) {
            if (m_neededFolders.count(folder) != 0) owned.insert(folder);
        }
    }
    return {owned.begin(), owned.end()};
}

namespace {

// Reads a payload as an installation copies it, hashing what it would write and writing nothing.
// Threads: the installing thread.
class ContentCheck : public PayloadSink {
public:
    ContentCheck(ReadBuffers& buffers, platform::InstallObserver& observer,
                 std::uint64_t payloadBytes)
        : m_digests(buffers, DigestThreads()), m_progress(observer, payloadBytes) {}

    bool Start() { return m_progress.Reset(); }

    std::uint32_t BeginFile(const PayloadEntry& entry) override {
        m_entry = &entry;
        m_written = 0;
        if (!entry.signedDigests) return platform::ERROR_SUCCESS;
        if (const auto changed = m_digests.Mismatch()) return Changed(*changed);
        m_digests.Begin(entry.path, entry.size, *entry.signedDigests);
        return platform::ERROR_SUCCESS;
    }

    std::uint32_t Write(const void* data, std::size_t size, std::int64_t offset) override {
        m_written = static_cast<std::uint64_t>(offset) + size;
        if (m_entry->signedDigests) m_digests.Add(data, size, static_cast<std::uint64_t>(offset));
        return m_progress.Advance(size) ? platform::ERROR_SUCCESS
                                        : platform::ERROR_INSTALL_USEREXIT;
    }

    std::uint32_t EndFile() override {
        if (!m_entry->signedDigests) return platform::ERROR_SUCCESS;
        if (m_written > m_entry->size) return Changed(m_entry->path);
        m_digests.End();
        return platform::ERROR_SUCCESS;
    }

    // The stream's result, once every file begun has been hashed.
    std::uint32_t Finish(std::uint32_t streamed) {
        const std::optional<std::string> changed = m_digests.Finish();
        if (streamed == platform::ERROR_SUCCESS && changed) return Changed(*changed);
        if (streamed == platform::ERROR_SUCCESS && !m_progress.Finish())
            return platform::ERROR_INSTALL_USEREXIT;
        return streamed;
    }

    const std::string& Detail() const { return m_detail; }

private:
    std::uint32_t Changed(const std::string& path) {
        m_detail = ChangedAfterSigning(path);
        return platform::ERROR_INSTALL_PACKAGE_INVALID;
    }

    DigestWorkers m_digests;
    ProgressReporter m_progress;
    const PayloadEntry* m_entry = nullptr;
    std::uint64_t m_written = 0;
    std::string m_detail;
};

}  // namespace

std::uint32_t CheckSignedContent(PackageFile& package, const PackageContents& contents,
                                 platform::InstallObserver& observer, std::string& detail) {
    const bool signedPayload =
        std::any_of(contents.payload.begin(), contents.payload.end(),
                    [](const PayloadEntry& entry) { return entry.signedDigests.has_value(); });
    if (!signedPayload) return platform::ERROR_SUCCESS;
    ReadBuffers buffers(ReadBuffersFor(contents.payload));
    std::uint32_t code = platform::ERROR_SUCCESS;
    {
        ContentCheck check(buffers, observer, contents.payloadBytes);
        if (!check.Start()) return platform::ERROR_INSTALL_USEREXIT;
        code = check.Finish(package.Stream(contents, check, &buffers));
        detail = check.Detail();
    }
    return code;
}

}  // namespace packages
