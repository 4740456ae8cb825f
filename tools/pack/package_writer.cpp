/*
 * Writes a package as a GNU tar archive through libarchive. The archive holds package.json first,
 * then the payload folder walked in sorted order, then, when a signer is given, manifest.json and
 * signature.p7s. ArchiveWriter keeps the libarchive handle, the text of the last failure, and a
 * list of every folder and file written under "payload/". Each file's entry carries per-block
 * SHA-256 digests taken from the same bytes streamed into the archive. AddSignedManifest turns
 * that list into the signed manifest. Open must come first and Close last, and every Add call
 * returns false with Error() set when it fails.
 */
#include "pack/package_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <nlohmann/json.hpp>

#include "pack/package_signer.h"

namespace pack {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The most bytes asked of a source per read, 1 MiB. This is separate from m_blockSize, which sets
// the size of a digest block.
constexpr std::size_t kBlockSize = 1 << 20;
constexpr std::uint32_t kFolderMode = 0755;
// Only names under this prefix are recorded for the manifest, and List strips the prefix from
// them.
constexpr std::string_view kPayloadPrefix = "payload/";

struct FreeEntry {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};
using EntryPtr = std::unique_ptr<archive_entry, FreeEntry>;

// Every entry gets the current time and root as owner and group, whatever the source file has.
// Only the mode can come from disk.
EntryPtr NewEntry(const std::string& name, unsigned type, std::uint32_t permissions) {
    EntryPtr entry(archive_entry_new());
    // Names go in as the bytes given, whatever the locale; the reader takes them back the same way.
    archive_entry_copy_pathname(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), type);
    archive_entry_set_perm(entry.get(), static_cast<mode_t>(permissions));
    archive_entry_set_mtime(entry.get(), std::time(nullptr), 0);
    archive_entry_set_uname(entry.get(), "root");
    archive_entry_set_gname(entry.get(), "root");
    return entry;
}

// ordered_json keeps keys in insertion order, so package.json lists them in the order they are
// added.
void AddIfSet(Json& document, const char* name, const std::string& value) {
    if (!value.empty()) document[name] = value;
}

// A failure to open or to write shows in the stream's state after close.
bool WriteText(const fs::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    return static_cast<bool>(file);
}

// When listing fails, it stops and returns what it had collected; the caller reads error
// afterwards.
std::vector<fs::directory_entry> SortedEntries(const fs::path& folder, std::error_code& error) {
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(*it);
    }
    // Names compare as bytes, so "B" sorts before "a". The archive order therefore does not depend
    // on the order the directory is iterated.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    return entries;
}

// Reads a file of the payload folder into the archive.
bool AddFileFrom(ArchiveWriter& writer, const std::string& name, const fs::path& path,
                 const struct stat& status) {
    // The size comes from the earlier lstat. If the file shrinks before it is read, the source
    // returns 0 early and WriteBody fails; if it grows, only the first size bytes are written.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool added =
        writer.AddFile(name, static_cast<std::uint64_t>(status.st_size), status.st_mode & 07777,
                       [fd](char* buffer, std::size_t capacity) {
                           // A read error (-1) is treated as an end of file, which WriteBody
                           // reports as a failure.
                           const ssize_t got = read(fd, buffer, capacity);
                           return got > 0 ? static_cast<std::size_t>(got) : 0;
                       });
    close(fd);
    return added;
}

// Walks depth first, writing each folder before its contents, and returns the text of the first
// failure. An empty string means success.
std::string AddTree(ArchiveWriter& writer, const fs::path& folder, const std::string& prefix) {
    std::error_code error;
    for (const fs::directory_entry& child : SortedEntries(folder, error)) {
        const std::string name = prefix + "/" + child.path().filename().string();
        struct stat status {};
        // lstat does not follow a symbolic link, so a link is reported as neither a file nor a
        // folder and is refused.
        if (lstat(child.path().c_str(), &status) != 0)
            return "cannot read " + child.path().string();
        if (S_ISDIR(status.st_mode)) {
            if (!writer.AddFolder(name)) return writer.Error();
            if (std::string failed = AddTree(writer, child.path(), name); !failed.empty())
                return failed;
        } else if (S_ISREG(status.st_mode)) {
            if (!AddFileFrom(writer, name, child.path(), status)) {
                // When open fails, AddFile is never called and the writer's error is still empty,
                // so this case gets its own message.
                return writer.Error().empty() ? "cannot read " + child.path().string()
                                              : writer.Error();
            }
        } else {
            return child.path().string() +
                   " is neither a file nor a folder; a package holds only those";
        }
    }
    // When listing fails at the very start, the loop sees no entries and the error is reported
    // here.
    return error ? "cannot list " + folder.string() + ": " + error.message() : std::string();
}

}  // namespace

// For example, an empty upgradeCode gives ProductCode, ProductName and ProductVersion, then
// Properties. Properties is always present, as {} when empty, with its keys in the map's sorted
// order.
std::string ManifestText(const ProductDescription& product) {
    Json document = Json::object();
    AddIfSet(document, "ProductCode", product.productCode);
    AddIfSet(document, "UpgradeCode", product.upgradeCode);
    AddIfSet(document, "ProductName", product.productName);
    AddIfSet(document, "ProductVersion", product.productVersion);
    document["Properties"] = Json(product.properties);
    return document.dump(2) + "\n";
}

std::string TransformText(const Properties& properties) {
    return Json{{"Properties", Json(properties)}}.dump(2) + "\n";
}

// archive_write_free also closes the archive when Close was never called.
ArchiveWriter::~ArchiveWriter() {
    if (m_archive != nullptr) archive_write_free(m_archive);
}

// Adds libarchive's own message when there is one. Returning false lets callers write "return
// Fail(...)" or "ok || Fail(...)".
bool ArchiveWriter::Fail(const std::string& what) {
    const char* detail = m_archive != nullptr ? archive_error_string(m_archive) : nullptr;
    m_error = what + (detail != nullptr ? std::string(": ") + detail : std::string());
    return false;
}

bool ArchiveWriter::Open(const fs::path& path, Compression compression) {
    m_archive = archive_write_new();
    if (m_archive == nullptr) return Fail("out of memory");
    // GNU headers keep long names and names' bytes as they are, whatever this process's locale.
    archive_write_set_format_gnutar(m_archive);
    if (compression == Compression::Gzip &&
        archive_write_add_filter_gzip(m_archive) != ARCHIVE_OK) {
        return Fail("cannot compress");
    }
    // Stops libarchive from padding the final block, so the archive ends right after its end
    // records.
    archive_write_set_bytes_in_last_block(m_archive, 1);
    if (archive_write_open_filename(m_archive, path.c_str()) != ARCHIVE_OK) {
        return Fail("cannot write " + path.string());
    }
    return true;
}

// Folders always get 0755, both in the archive and in the recorded list, whatever the mode of the
// source folder.
bool ArchiveWriter::AddFolder(const std::string& name) {
    const EntryPtr entry = NewEntry(name, AE_IFDIR, kFolderMode);
    if (archive_write_header(m_archive, entry.get()) != ARCHIVE_OK)
        return Fail("cannot add " + name);
    List(name, true, kFolderMode, 0, {});
    return true;
}

void ArchiveWriter::List(const std::string& name, bool folder, std::uint32_t mode,
                         std::uint64_t size, std::vector<packages::Sha256Digest> blocks) {
    // Both "payload" and "payload/" are skipped, and so is every name outside the prefix. For
    // example, "payload/bin/tool" is recorded as "bin/tool", while package.json and manifest.json
    // are never recorded.
    if (!name.starts_with(kPayloadPrefix) || name.size() == kPayloadPrefix.size()) return;
    m_payload.push_back(
        {name.substr(kPayloadPrefix.size()), folder, mode & 07777, size, std::move(blocks)});
}

bool ArchiveWriter::AddFile(const std::string& name, const std::string& content,
                            std::uint32_t mode) {
    std::size_t offset = 0;
    // offset is captured by reference and advances one slice per call. It lives only for the
    // length of this AddFile call.
    return AddFile(name, content.size(), mode, [&](char* buffer, std::size_t capacity) {
        const std::size_t count = std::min(capacity, content.size() - offset);
        std::memcpy(buffer, content.data() + offset, count);
        offset += count;
        return count;
    });
}

bool ArchiveWriter::AddFile(const std::string& name, std::uint64_t size, std::uint32_t mode,
                            const Source& source) {
    const EntryPtr entry = NewEntry(name, AE_IFREG, mode);
    // A tar header states the size before the data, so the source has to deliver exactly this many
    // bytes.
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
    if (archive_write_header(m_archive, entry.get()) != ARCHIVE_OK)
        return Fail("cannot add " + name);
    // The hasher splits the data at m_blockSize, whatever read sizes the source returns.
    packages::BlockHasher digests(m_blockSize);
    if (!WriteBody(size, source, digests)) return Fail("cannot write the bytes of " + name);
    std::optional<packages::BlockDigests> finished = digests.Finish();
    if (!finished) return Fail("cannot take the digest of " + name);
    List(name, false, mode, size, std::move(finished->blocks));
    return true;
}

// The buffer is sized min(1 MiB, size). A 300-byte file gets a 300-byte buffer; a 3 MiB file gets
// 1 MiB and at least three reads; an empty file gets no buffer and the loop never runs. A source
// may return fewer bytes than wanted, and the loop then simply reads again.
bool ArchiveWriter::WriteBody(std::uint64_t size, const Source& source,
                              packages::BlockHasher& digests) {
    // No larger than the file: a payload of many small files would otherwise clear a whole block
    // for each.
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, size)));
    for (std::uint64_t done = 0; done < size;) {
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, size - done));
        const std::size_t got = source(buffer.data(), wanted);
        // Returning 0 before size is reached fails the file rather than leaving the archive short.
        if (got == 0) return false;
        if (archive_write_data(m_archive, buffer.data(), got) != static_cast<la_ssize_t>(got))
            return false;
        // Hashing only bytes that were actually written keeps the manifest's digests equal to the
        // archive's contents.
        digests.Add(buffer.data(), got);
        done += got;
    }
    return true;
}

bool ArchiveWriter::AddSpecial(const std::string& name, SpecialEntry kind,
                               const std::string& linkTarget) {
    // The table is indexed by SpecialEntry's value, so it must keep the enum's order. A hard link
    // is a regular-type entry that carries a hardlink name.
    static constexpr unsigned kTypes[] = {AE_IFLNK, AE_IFREG, AE_IFCHR, AE_IFBLK, AE_IFIFO};
    const EntryPtr entry = NewEntry(name, kTypes[static_cast<int>(kind)], 0644);
    if (kind == SpecialEntry::Symlink) archive_entry_set_symlink(entry.get(), linkTarget.c_str());
    if (kind == SpecialEntry::HardLink) archive_entry_set_hardlink(entry.get(), linkTarget.c_str());
    if (kind == SpecialEntry::CharacterDevice || kind == SpecialEntry::BlockDevice) {
        // Both kinds of device entry get the same fixed device number.
        archive_entry_set_rdev(entry.get(), makedev(1, 3));
    }
    // Special entries are never recorded in the payload list and have no data.
    return archive_write_header(m_archive, entry.get()) == ARCHIVE_OK || Fail("cannot add " + name);
}

bool ArchiveWriter::AddSignedManifest(const std::string& packageJson, const Signer& signer) {
    // Passes a copy of the payload recorded so far.
    return AddSignedManifest(packageJson, m_payload, signer);
}

bool ArchiveWriter::AddSignedManifest(const std::string& packageJson,
                                      std::vector<packages::SignedEntry> payload,
                                      const Signer& signer) {
    const std::optional<packages::Sha256Digest> digest = packages::Sha256Of(packageJson);
    if (!digest) return Fail("cannot take the digest of package.json");
    // The manifest holds the digest block size, the digest of package.json and the payload list.
    const std::string manifest =
        packages::SignedManifestText({m_blockSize, *digest, std::move(payload)});
    const std::string signature = signer.Sign(manifest);
    if (signature.empty()) return Fail("cannot sign the manifest");
    // Both files are written outside payload/, so List skips them. The manifest comes first, then
    // its signature.
    return AddFile(packages::kSignedManifestName, manifest) &&
           AddFile(packages::kSignatureName, signature);
}

bool ArchiveWriter::Close() {
    // Close can be called again: after the first call the handle is null and it returns true.
    if (m_archive == nullptr) return true;
    const bool closed =
        archive_write_close(m_archive) == ARCHIVE_OK || Fail("cannot finish the archive");
    // The handle is freed even when closing failed.
    archive_write_free(m_archive);
    m_archive = nullptr;
    return closed;
}

std::string WritePackage(const fs::path& payloadFolder, const ProductDescription& product,
                         const fs::path& packagePath, Compression compression,
                         const Signer* signer) {
    std::error_code error;
    // With an error_code the check does not throw, so a path that is missing or unreadable also
    // gets "is not a folder".
    if (!fs::is_directory(payloadFolder, error)) return payloadFolder.string() + " is not a folder";
    ArchiveWriter writer;
    const std::string packageJson = ManifestText(product);
    // Short-circuit evaluation keeps the order: open, package.json, then the "payload" folder
    // entry, which is itself not recorded.
    if (!writer.Open(packagePath, compression) || !writer.AddFile("package.json", packageJson) ||
        !writer.AddFolder("payload")) {
        return writer.Error();
    }
    if (std::string failed = AddTree(writer, payloadFolder, "payload"); !failed.empty())
        return failed;
    // Signing comes after the whole tree, because the digests were gathered while the files were
    // written and the payload is read only once.
    if (signer != nullptr && !writer.AddSignedManifest(packageJson, *signer)) return writer.Error();
    // Close is reached only on success. Earlier returns leave the destructor to free the archive.
    return writer.Close() ? std::string() : writer.Error();
}

std::string WriteTransform(const Properties& properties, const fs::path& transformPath) {
    return WriteText(transformPath, TransformText(properties))
               ? std::string()
               : "cannot write " + transformPath.string();
}

}  // namespace pack
