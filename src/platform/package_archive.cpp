/*
 * Reads a package archive in two passes over one open descriptor. Scan walks every entry, sorts
 * each by name into package.json, the signed manifest, the signature, the payload folder or the
 * install folder itself, refuses anything else, and records each payload entry with its size and
 * mode. Stream walks the archive again, optionally through read-ahead buffers filled on another
 * thread, requires the payload entries to match the scanned list in the same order, and copies
 * each file's data to a sink. IsStill lets a caller check that the file at a path is still the one
 * that was opened.
 */
#include "platform/package_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <unordered_map>

#include <archive.h>
#include <archive_entry.h>

#include "platform/installer_service.h"
#include "platform/read_ahead.h"
#include "platform/signed_manifest.h"

namespace platform {
namespace {

// Large enough that a big file streams in few calls, small enough to be nothing next to a package.
constexpr std::size_t kBlockSize = 1 << 20;
// package.json describes; anything this large is not one.
constexpr std::size_t kMaxPackageJsonBytes = 1 << 20;

// archive_read_free also closes a reader that is still open, which runs a close callback such as
// CloseSource.
struct FreeArchive {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchivePtr = std::unique_ptr<archive, FreeArchive>;

// Accepts every compression filter and archive format libarchive knows; no single format is
// required here.
ArchivePtr NewReader() {
    ArchivePtr reader(archive_read_new());
    if (!reader) return nullptr;
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_all(reader.get());
    return reader;
}

ArchivePtr OpenArchive(int fd) {
    // Rewinds first so that a second pass over the same descriptor starts at the beginning; a
    // failed seek gives no reader.
    if (lseek(fd, 0, SEEK_SET) != 0) return nullptr;
    ArchivePtr reader = NewReader();
    if (!reader || archive_read_open_fd(reader.get(), fd, kBlockSize) != ARCHIVE_OK) return nullptr;
    return reader;
}

// The package read block by block into buffers of the pool, ahead of the archive library on a
// thread of its own; each buffer held while the library reads from it and let go when it asks for
// the next.
// Threads: the thread that streams. Borrows the descriptor and the pool; owns the reading ahead.
struct BufferedSource {
    int fd;
    ReadBuffers* buffers;
    // Made in OpenArchive and reset in CloseSource, so the reading ahead runs only while the
    // archive is open.
    std::optional<ReadAhead> ahead;
    // The buffer the library is reading from now; null before the first block and after close.
    ReadBuffers::Buffer* current = nullptr;
};

// The library's read callback. The previous buffer is released first, because the library is done
// with it once it asks for more; then the next chunk is handed over. A negative size becomes
// ARCHIVE_FATAL, and a size of 0 tells the library the data has ended.
la_ssize_t ReadIntoBuffer(archive*, void* client, const void** block) {
    auto& source = *static_cast<BufferedSource*>(client);
    source.buffers->Release(source.current);
    const ReadAhead::Chunk next = source.ahead->Next();
    source.current = next.buffer;
    *block = next.buffer != nullptr ? ReadBuffers::Bytes(next.buffer) : nullptr;
    return next.size < 0 ? ARCHIVE_FATAL : static_cast<la_ssize_t>(next.size);
}

// Cleared after release, so the same buffer is not released again.
int CloseSource(archive*, void* client) {
    auto& source = *static_cast<BufferedSource*>(client);
    source.buffers->Release(source.current);
    source.current = nullptr;
    source.ahead.reset();
    return ARCHIVE_OK;
}

ArchivePtr OpenArchive(BufferedSource& source) {
    ArchivePtr reader = NewReader();
    if (!reader) return nullptr;
    // Before the archive is opened: opening reads its first block.
    source.ahead.emplace(source.fd, *source.buffers);
    // No open, skip or seek callbacks are given, so libarchive skips a body by reading through it.
    if (archive_read_open2(reader.get(), &source, nullptr, &ReadIntoBuffer, nullptr, &CloseSource) != ARCHIVE_OK) {
        return nullptr;
    }
    return reader;
}

// Warnings (an unknown extended header, say) leave the entry readable; its name is checked anyway.
int NextHeader(archive* reader, archive_entry*& entry) {
    const int status = archive_read_next_header(reader, &entry);
    return status == ARCHIVE_WARN ? ARCHIVE_OK : status;
}

// Root is the install folder's own entry; Invalid fails the whole package.
enum class Role { PackageJson, SignedManifest, Signature, Payload, Root, Invalid };

struct Classified {
    Role role = Role::Invalid;
    // Filled only for Role::Payload.
    PayloadEntry payload;
};

const char* EntryName(archive_entry* entry) {
    const char* name = archive_entry_pathname_utf8(entry);
    // Falls back to the name as stored when it cannot be given as UTF-8; the payload path is
    // checked for UTF-8 later.
    return name != nullptr ? name : archive_entry_pathname(entry);
}

// The parts of a relative name; nullopt for an absolute name or one that climbs with "..".
std::optional<std::vector<std::string>> SplitName(const char* name) {
    // Refuses a null, empty or absolute name.
    if (name == nullptr || *name == '\0' || *name == '/') return std::nullopt;
    std::vector<std::string> parts;
    const std::string text = name;
    // Runs until start passes the end so the last part is taken; for example "payload//a/./b/"
    // gives payload, a, b, since empty and "." parts are dropped.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(start, end - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    return parts;
}

// Joins from index first with single slashes: {payload, a, b} from 1 gives "a/b".
std::string JoinFrom(const std::vector<std::string>& parts, std::size_t first) {
    std::string joined;
    for (std::size_t i = first; i < parts.size(); ++i) {
        if (!joined.empty()) joined += '/';
        joined += parts[i];
    }
    return joined;
}

Classified Classify(archive_entry* entry) {
    const auto parts = SplitName(EntryName(entry));
    const auto type = archive_entry_filetype(entry);
    const bool folder = type == AE_IFDIR;
    // Hard and symbolic links count as neither file nor folder and are refused just below.
    const bool file = type == AE_IFREG && archive_entry_hardlink(entry) == nullptr &&
                      archive_entry_symlink(entry) == nullptr;
    if (!parts || !(folder || file)) return {};
    // "./" and "payload/" themselves stand for the install folder.
    const bool root = parts->empty() || (parts->size() == 1 && parts->front() == "payload");
    // The install folder may appear only as a folder; a file named "payload" at the top is
    // invalid.
    if (root) return {folder ? Role::Root : Role::Invalid, {}};
    if (parts->size() == 1) {
        // The package's own files count only at the top level and only as regular files; a folder
        // with one of these names is invalid.
        for (const auto& [name, role] : {std::pair{"package.json", Role::PackageJson},
                                         std::pair{kSignedManifestName, Role::SignedManifest},
                                         std::pair{kSignatureName, Role::Signature}}) {
            if (parts->front() == name) return {file ? role : Role::Invalid, {}};
        }
    }
    // Any other top-level name, and anything outside payload/, is invalid.
    if (parts->front() != "payload") return {};
    // The stored path drops the payload prefix: "payload/bin/tool" becomes "bin/tool".
    Classified classified{Role::Payload, {JoinFrom(*parts, 1), folder, 0, 0, std::nullopt}};
    if (!IsUtf8(classified.payload.path)) return {};
    if (file) {
        const la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
        // An unset or negative size counts as 0; folders keep the 0 set above.
        classified.payload.size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    }
    // Keeps the permission bits with setuid, setgid and sticky; the file type bits are dropped.
    classified.payload.mode = archive_entry_perm(entry) & 07777;
    return classified;
}

// The paths a package's payload has named so far, so that no path is named twice and no file
// stands where another entry needs a folder.
// Threads: one thread, the scanning one. Owns its copies of the paths.
class PathClaims {
public:
    // Each ancestor of the path is claimed as an implied folder first, and an ancestor already
    // claimed as a file refuses the entry: after file "a/b", entry "a/b/c" fails at "a/b". The
    // path itself is then claimed; a repeat fails unless a folder's own entry arrives after files
    // inside it made it an implied folder.
    bool Claim(const PayloadEntry& entry) {
        for (std::size_t slash = entry.path.find('/'); slash != std::string::npos;
             slash = entry.path.find('/', slash + 1)) {
            const auto [at, added] =
                m_claims.emplace(entry.path.substr(0, slash), Named::ImpliedFolder);
            if (!added && at->second == Named::File) return false;
        }
        const auto [at, added] =
            m_claims.emplace(entry.path, entry.folder ? Named::Folder : Named::File);
        if (added) return true;
        // A folder's own entry may follow the files inside it.
        if (!entry.folder || at->second != Named::ImpliedFolder) return false;
        at->second = Named::Folder;
        return true;
    }

private:
    // ImpliedFolder means named so far only as the ancestor of another entry.
    enum class Named { ImpliedFolder, Folder, File };
    std::unordered_map<std::string, Named> m_claims;
};

// Reads one of the package's own small files, once, up to its limit.
bool ReadSmall(archive* reader, std::optional<std::string>& text, std::size_t limit) {
    // A second entry with the same name is refused, since text is already set.
    if (text) return false;
    text.emplace();
    char buffer[64 * 1024];
    for (;;) {
        const la_ssize_t read = archive_read_data(reader, buffer, sizeof buffer);
        if (read < 0) return false;
        if (read == 0) return true;
        text->append(buffer, static_cast<std::size_t>(read));
        // The limit is checked after appending, so up to one buffer past the limit is held before
        // the refusal.
        if (text->size() > limit) return false;
    }
}

// Compares against what Scan recorded, so Stream refuses a package whose payload differs between
// the passes.
bool SameEntry(const PayloadEntry& a, const PayloadEntry& b) {
    return a.path == b.path && a.folder == b.folder && a.size == b.size && a.mode == b.mode;
}

std::uint32_t CopyFile(archive* reader, const PayloadEntry& entry, PayloadSink& sink) {
    if (const std::uint32_t code = sink.BeginFile(entry)) return code;
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) break;
        // Warnings are tolerated while copying; any other failure makes the package invalid.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return ERROR_INSTALL_PACKAGE_INVALID;
        // The offset is passed on because blocks of a sparse file may leave gaps between them.
        if (const std::uint32_t code = sink.Write(block, size, offset)) return code;
    }
    return sink.EndFile();
}

}  // namespace

PackageFile::~PackageFile() {
    if (m_fd >= 0) close(m_fd);
}

std::uint32_t PackageFile::Open(const std::string& path) {
    m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Only a regular file is accepted, and its stat is kept for IsStill; on failure an opened
    // descriptor stays in m_fd for the destructor to close.
    if (m_fd < 0 || fstat(m_fd, &m_opened) != 0 || !S_ISREG(m_opened.st_mode)) {
        return ERROR_INSTALL_PACKAGE_OPEN_FAILED;
    }
    return ERROR_SUCCESS;
}

// Compares device, inode, size, modification time and change time of what is at path now with what
// was opened; any difference, or a failed stat, gives false.
bool PackageFile::IsStill(const std::string& path) const {
    struct stat now {};
    const auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    return m_fd >= 0 && stat(path.c_str(), &now) == 0 && now.st_dev == m_opened.st_dev &&
           now.st_ino == m_opened.st_ino && now.st_size == m_opened.st_size && same(now.st_mtim, m_opened.st_mtim) &&
           same(now.st_ctim, m_opened.st_ctim);
}

// Reads each header once: the bodies of package.json, the manifest and the signature go into
// memory, and every other body is skipped. Fails on the first entry that is invalid, claimed
// twice, over its limit or cut short, and when package.json never appears; the manifest and
// signature may be absent. contents may hold part of the scan after a failure.
std::uint32_t PackageFile::Scan(PackageContents& contents) {
    const ArchivePtr reader = OpenArchive(m_fd);
    if (!reader) return ERROR_INSTALL_PACKAGE_INVALID;
    PathClaims claims;
    std::optional<std::string> packageJson;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = NextHeader(reader.get(), entry)) == ARCHIVE_OK) {
        Classified classified = Classify(entry);
        switch (classified.role) {
            case Role::PackageJson:
                if (!ReadSmall(reader.get(), packageJson, kMaxPackageJsonBytes)) return ERROR_INSTALL_PACKAGE_INVALID;
                break;
            case Role::SignedManifest:
                if (!ReadSmall(reader.get(), contents.signedManifest, kMaxSignedManifestBytes)) {
                    return ERROR_INSTALL_PACKAGE_INVALID;
                }
                break;
            case Role::Signature:
                if (!ReadSmall(reader.get(), contents.signature, kMaxSignatureBytes)) return ERROR_INSTALL_PACKAGE_INVALID;
                break;
            case Role::Payload:
                if (!claims.Claim(classified.payload)) return ERROR_INSTALL_PACKAGE_INVALID;
                // Sums the sizes recorded in the headers; folders add 0.
                contents.payloadBytes += classified.payload.size;
                contents.payload.push_back(std::move(classified.payload));
                break;
            case Role::Root:
                break;
            case Role::Invalid:
                return ERROR_INSTALL_PACKAGE_INVALID;
        }
        // Reaches the next header, and finds a body cut short on the way.
        if (archive_read_data_skip(reader.get()) != ARCHIVE_OK)
            return ERROR_INSTALL_PACKAGE_INVALID;
    }
    // Any status other than ARCHIVE_EOF means the archive ended in error.
    if (status != ARCHIVE_EOF || !packageJson) return ERROR_INSTALL_PACKAGE_INVALID;
    contents.packageJson = std::move(*packageJson);
    return ERROR_SUCCESS;
}

// Needs the result of a successful Scan of the same file: every payload entry must match
// scanned.payload at the same position, and the archive must end with all of them seen. Folders
// are only checked, never passed to the sink. With buffers the data comes through read-ahead,
// otherwise straight from the descriptor.
std::uint32_t PackageFile::Stream(const PackageContents& scanned, PayloadSink& sink, ReadBuffers* buffers) {
    // Declared before the reader, so that it is still there when the reader's end lets go of it.
    BufferedSource source{m_fd, buffers, std::nullopt, nullptr};
    const ArchivePtr reader = buffers != nullptr ? OpenArchive(source) : OpenArchive(m_fd);
    if (!reader) return ERROR_INSTALL_PACKAGE_INVALID;
    std::size_t next = 0;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = NextHeader(reader.get(), entry)) == ARCHIVE_OK) {
        const Classified classified = Classify(entry);
        // An invalid entry is refused again here, since the archive is read anew.
        if (classified.role == Role::Invalid) return ERROR_INSTALL_PACKAGE_INVALID;
        // The body is left unread; the next header read skips past it.
        if (classified.role != Role::Payload) continue;
        // An entry beyond those scanned, or one that differs from the scanned one at its position,
        // fails.
        if (next == scanned.payload.size() ||
            !SameEntry(classified.payload, scanned.payload[next])) {
            return ERROR_INSTALL_PACKAGE_INVALID;
        }
        const PayloadEntry& expected = scanned.payload[next++];
        if (expected.folder) continue;
        if (const std::uint32_t code = CopyFile(reader.get(), expected, sink)) return code;
    }
    // Fewer entries than scanned also fails: an archive whose second pass ends cleanly after 2 of
    // 3 scanned entries is invalid.
    const bool whole = status == ARCHIVE_EOF && next == scanned.payload.size();
    return whole ? ERROR_SUCCESS : ERROR_INSTALL_PACKAGE_INVALID;
}

// Accepts strict UTF-8: the lead byte fixes the length, each continuation byte must be 10xxxxxx,
// and overlong forms, surrogates and values above 0x10FFFF are refused.
bool IsUtf8(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++at;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, code = lead & 0x1Fu;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, code = lead & 0x0Fu;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, code = lead & 0x07u;
        } else {
            // Continuation bytes used as leads, and bytes 0xF8 and above, are refused here.
            return false;
        }
        if (at + length > text.size()) return false;
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        // The smallest value each length may carry: C0 80 decodes to 0, below 0x80, so this
        // overlong form is refused; ED A0 80 decodes to 0xD800 and falls in the surrogate range
        // below.
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        at += length;
    }
    return true;
}

}  // namespace platform
