#include "packages/package_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <unordered_map>

#include <archive.h>
#include <archive_entry.h>

#include "packages/read_ahead.h"
#include "packages/signed_manifest.h"
#include "platform/package_installer_service.h"

namespace packages {
namespace {

// Large enough that a big file streams in few calls, small enough to be nothing next to a package.
constexpr std::size_t kBlockSize = 1 << 20;
// package.json describes; anything this large is not one.
constexpr std::size_t kMaxPackageJsonBytes = 1 << 20;

struct FreeArchive {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchivePtr = std::unique_ptr<archive, FreeArchive>;

// Only tar, and only the compressions the archive library decodes itself: every other reader, and
// the external programs some compressions are handed to, is code a root process need not run on
// bytes from the network.
ArchivePtr NewReader() {
    ArchivePtr reader(archive_read_new());
    if (!reader) return nullptr;
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_filter_bzip2(reader.get());
    archive_read_support_filter_xz(reader.get());
    archive_read_support_filter_zstd(reader.get());
    archive_read_support_format_tar(reader.get());
    return reader;
}

// The archive library counts the raw file as a layer of its own.
constexpr int kMaxFilters = 2;

// The archive as it is being read: the file's size, so the bytes it expands to stay bounded by
// it, and when to ask next whether to go on.
// Threads: the reading thread. Borrows the question.
class ReadGuard {
public:
    ReadGuard(std::uint64_t fileSize, const KeepReading& keepReading)
        : m_limit(kFreeExpansionBytes + kMaxExpansion * fileSize), m_keepReading(keepReading) {}

    // 0, or the code that ends the read, problem then saying why.
    std::uint32_t Check(archive* reader, std::string& problem) {
        const la_int64_t read = archive_filter_bytes(reader, 0);
        const std::uint64_t expanded = read > 0 ? static_cast<std::uint64_t>(read) : 0;
        if (expanded > m_limit) {
            problem = "it expands to more than " + std::to_string(m_limit >> 20) +
                      " MiB when uncompressed, far more than any payload compresses (a "
                      "decompression bomb)";
            return platform::ERROR_INSTALL_PACKAGE_INVALID;
        }
        if (expanded < m_nextQuestion) return platform::ERROR_SUCCESS;
        m_nextQuestion = expanded + kAskEveryBytes;
        return !m_keepReading || m_keepReading() ? platform::ERROR_SUCCESS
                                                 : platform::ERROR_INSTALL_USEREXIT;
    }

private:
    const std::uint64_t m_limit;
    const KeepReading& m_keepReading;
    std::uint64_t m_nextQuestion = kAskEveryBytes;
};

// Each compression is a multiplier of what a few bytes expand to; one is all a package needs.
std::uint32_t CheckLayers(archive* reader, std::string& problem) {
    if (archive_filter_count(reader) <= kMaxFilters) return platform::ERROR_SUCCESS;
    problem = "it is compressed more than once";
    return platform::ERROR_INSTALL_PACKAGE_INVALID;
}

ArchivePtr OpenArchive(int fd) {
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
    std::optional<ReadAhead> ahead;
    ReadBuffers::Buffer* current = nullptr;
};

la_ssize_t ReadIntoBuffer(archive*, void* client, const void** block) {
    auto& source = *static_cast<BufferedSource*>(client);
    source.buffers->Release(source.current);
    const ReadAhead::Chunk next = source.ahead->Next();
    source.current = next.buffer;
    *block = next.buffer != nullptr ? ReadBuffers::Bytes(next.buffer) : nullptr;
    return next.size < 0 ? ARCHIVE_FATAL : static_cast<la_ssize_t>(next.size);
}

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
    if (archive_read_open2(reader.get(), &source, nullptr, &ReadIntoBuffer, nullptr,
                           &CloseSource) != ARCHIVE_OK) {
        return nullptr;
    }
    return reader;
}

// Warnings (an unknown extended header, say) leave the entry readable; its name is checked anyway.
int NextHeader(archive* reader, archive_entry*& entry) {
    const int status = archive_read_next_header(reader, &entry);
    return status == ARCHIVE_WARN ? ARCHIVE_OK : status;
}

// What the archive library found wrong with the archive, after what the installer says of it.
std::string ArchiveError(archive* reader, const std::string& what) {
    const char* error = archive_error_string(reader);
    return error != nullptr && *error != '\0' ? what + " (" + PrintableText(error) + ")" : what;
}

enum class Role { PackageJson, SignedManifest, Signature, Payload, Root, Invalid };

struct Classified {
    Role role = Role::Invalid;
    PayloadEntry payload;
    std::string problem;  // why an invalid entry is
};

const char* EntryName(archive_entry* entry) {
    const char* name = archive_entry_pathname_utf8(entry);
    return name != nullptr ? name : archive_entry_pathname(entry);
}

// The parts of a relative name; nullopt for an absolute name or one that climbs with "..".
std::optional<std::vector<std::string>> SplitName(const char* name) {
    if (name == nullptr || *name == '\0' || *name == '/') return std::nullopt;
    std::vector<std::string> parts;
    const std::string text = name;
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

std::string JoinFrom(const std::vector<std::string>& parts, std::size_t first) {
    std::string joined;
    for (std::size_t i = first; i < parts.size(); ++i) {
        if (!joined.empty()) joined += '/';
        joined += parts[i];
    }
    return joined;
}

// What a package's entry is, when it is neither a regular file nor a folder.
std::string KindOf(archive_entry* entry) {
    if (archive_entry_hardlink(entry) != nullptr) return "a hard link";
    if (archive_entry_symlink(entry) != nullptr) return "a symbolic link";
    switch (archive_entry_filetype(entry)) {
        case AE_IFLNK:
            return "a symbolic link";
        case AE_IFCHR:
        case AE_IFBLK:
            return "a device";
        case AE_IFIFO:
            return "a FIFO";
        case AE_IFSOCK:
            return "a socket";
        default:
            return "of a kind a package cannot hold";
    }
}

Classified Invalid(const std::string& name, const std::string& why) {
    return {Role::Invalid, {}, "the entry \"" + PrintableText(name) + "\" " + why};
}

Classified Classify(archive_entry* entry) {
    const char* const rawName = EntryName(entry);
    const std::string name = rawName != nullptr ? rawName : "";
    const auto parts = SplitName(rawName);
    const auto type = archive_entry_filetype(entry);
    const bool folder = type == AE_IFDIR;
    const bool file = type == AE_IFREG && archive_entry_hardlink(entry) == nullptr &&
                      archive_entry_symlink(entry) == nullptr;
    if (!parts) {
        return Invalid(name, name.empty()          ? "has no name"
                             : name.front() == '/' ? "has an absolute name"
                                                   : "climbs out of its folder with \"..\"");
    }
    if (!folder && !file)
        return Invalid(name, "is " + KindOf(entry) + ", which a package may not hold");
    // "./" and "payload/" themselves stand for the install folder.
    const bool root = parts->empty() || (parts->size() == 1 && parts->front() == "payload");
    if (root)
        return folder ? Classified{Role::Root, {}, {}}
                      : Invalid(name, "is a file where the payload's folder is");
    if (parts->size() == 1) {
        for (const auto& [known, role] : {std::pair{"package.json", Role::PackageJson},
                                          std::pair{kSignedManifestName, Role::SignedManifest},
                                          std::pair{kSignatureName, Role::Signature}}) {
            if (parts->front() == known)
                return file ? Classified{role, {}, {}} : Invalid(name, "is a folder");
        }
    }
    if (parts->front() != "payload")
        return Invalid(name,
                       "is neither package.json, manifest.json, signature.p7s nor under payload/");
    Classified classified{Role::Payload, {JoinFrom(*parts, 1), folder, 0, 0, std::nullopt}, {}};
    if (!IsUtf8(classified.payload.path)) return Invalid(name, "has a name that is not UTF-8");
    if (file) {
        const la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
        classified.payload.size = size > 0 ? static_cast<std::uint64_t>(size) : 0;
    }
    classified.payload.mode = archive_entry_perm(entry) & 07777;
    return classified;
}

// The paths a package's payload has named so far, so that no path is named twice and no file
// stands where another entry needs a folder.
// Threads: one thread, the scanning one. Owns its copies of the paths.
class PathClaims {
public:
    // Empty, or why the entry cannot be claimed.
    std::string Claim(const PayloadEntry& entry) {
        for (std::size_t slash = entry.path.find('/'); slash != std::string::npos;
             slash = entry.path.find('/', slash + 1)) {
            const auto [at, added] =
                m_claims.emplace(entry.path.substr(0, slash), Named::ImpliedFolder);
            if (!added && at->second == Named::File)
                return "is inside payload/" + PrintableText(at->first) + ", which is a file";
        }
        const auto [at, added] =
            m_claims.emplace(entry.path, entry.folder ? Named::Folder : Named::File);
        if (added) return {};
        // A folder's own entry may follow the files inside it.
        if (!entry.folder || at->second != Named::ImpliedFolder) return "is named twice";
        at->second = Named::Folder;
        return {};
    }

private:
    enum class Named { ImpliedFolder, Folder, File };
    std::unordered_map<std::string, Named> m_claims;
};

// Reads one of the package's own small files, once, up to its limit. Empty, or what is wrong.
std::string ReadSmall(archive* reader, const char* name, std::optional<std::string>& text,
                      std::size_t limit) {
    if (text) return std::string("the package holds ") + name + " twice";
    text.emplace();
    char buffer[64 * 1024];
    for (;;) {
        const la_ssize_t read = archive_read_data(reader, buffer, sizeof buffer);
        if (read < 0) return ArchiveError(reader, std::string(name) + " is cut short or damaged");
        if (read == 0) return {};
        text->append(buffer, static_cast<std::size_t>(read));
        if (text->size() > limit) {
            return std::string(name) + " is larger than " + std::to_string(limit >> 20) +
                   " MiB, the most it may be";
        }
    }
}

// Reads past the rest of an entry's body. An uncompressed archive is skipped over without reading;
// a compressed one must be decompressed all the same, block by block, so that the guard sees it.
std::uint32_t SkipBody(archive* reader, const std::string& name, ReadGuard& guard,
                       std::string& problem) {
    if (archive_filter_count(reader) < kMaxFilters) {
        if (archive_read_data_skip(reader) == ARCHIVE_OK) return platform::ERROR_SUCCESS;
        problem = ArchiveError(reader, "the entry \"" + PrintableText(name) + "\" is cut short");
        return platform::ERROR_INSTALL_PACKAGE_INVALID;
    }
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) return platform::ERROR_SUCCESS;
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
            problem =
                ArchiveError(reader, "the entry \"" + PrintableText(name) + "\" is cut short");
            return platform::ERROR_INSTALL_PACKAGE_INVALID;
        }
        if (const std::uint32_t code = guard.Check(reader, problem)) return code;
    }
}

std::uint32_t Damaged(std::string what, std::string& problem) {
    problem = std::move(what);
    return platform::ERROR_INSTALL_PACKAGE_INVALID;
}

bool SameEntry(const PayloadEntry& a, const PayloadEntry& b) {
    return a.path == b.path && a.folder == b.folder && a.size == b.size && a.mode == b.mode;
}

std::uint32_t CopyFile(archive* reader, const PayloadEntry& entry, PayloadSink& sink,
                       ReadGuard& guard) {
    if (const std::uint32_t code = sink.BeginFile(entry)) return code;
    std::string ignored;
    for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
            return platform::ERROR_INSTALL_PACKAGE_INVALID;
        if (const std::uint32_t code = sink.Write(block, size, offset)) return code;
        if (const std::uint32_t code = guard.Check(reader, ignored)) return code;
    }
    return sink.EndFile();
}

// Takes one entry a scan has classified into contents. Empty, or what is wrong with it.
std::string TakeEntry(archive* reader, Classified& classified, PathClaims& claims,
                      std::optional<std::string>& packageJson, PackageContents& contents) {
    switch (classified.role) {
        case Role::PackageJson:
            return ReadSmall(reader, "package.json", packageJson, kMaxPackageJsonBytes);
        case Role::SignedManifest:
            return ReadSmall(reader, kSignedManifestName, contents.signedManifest,
                             kMaxSignedManifestBytes);
        case Role::Signature:
            return ReadSmall(reader, kSignatureName, contents.signature, kMaxSignatureBytes);
        case Role::Payload:
            if (std::string why = claims.Claim(classified.payload); !why.empty()) {
                return "the entry \"payload/" + PrintableText(classified.payload.path) + "\" " +
                       why;
            }
            contents.payloadBytes += classified.payload.size;
            contents.payload.push_back(std::move(classified.payload));
            return {};
        case Role::Root:
            return {};
        case Role::Invalid:
            break;
    }
    return std::move(classified.problem);
}

}  // namespace

PackageFile::~PackageFile() {
    if (m_fd >= 0) close(m_fd);
}

std::uint32_t PackageFile::Open(const std::string& path) {
    m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0 || fstat(m_fd, &m_opened) != 0 || !S_ISREG(m_opened.st_mode)) {
        return platform::ERROR_INSTALL_PACKAGE_OPEN_FAILED;
    }
    return platform::ERROR_SUCCESS;
}

bool PackageFile::IsStill(const std::string& path) const {
    struct stat now {};
    const auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return m_fd >= 0 && stat(path.c_str(), &now) == 0 && now.st_dev == m_opened.st_dev &&
           now.st_ino == m_opened.st_ino && now.st_size == m_opened.st_size &&
           same(now.st_mtim, m_opened.st_mtim) && same(now.st_ctim, m_opened.st_ctim);
}

std::uint32_t PackageFile::Scan(PackageContents& contents, std::string& problem,
                                const KeepReading& keepReading) {
    const ArchivePtr reader = OpenArchive(m_fd);
    if (!reader)
        return Damaged(
            "it is not a tar archive, uncompressed or compressed with gzip, bzip2, xz or zstd",
            problem);
    if (const std::uint32_t code = CheckLayers(reader.get(), problem)) return code;
    ReadGuard guard(static_cast<std::uint64_t>(m_opened.st_size), keepReading);
    PathClaims claims;
    std::optional<std::string> packageJson;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = NextHeader(reader.get(), entry)) == ARCHIVE_OK) {
        const std::string name = EntryName(entry) != nullptr ? EntryName(entry) : "";
        Classified classified = Classify(entry);
        if (std::string why = TakeEntry(reader.get(), classified, claims, packageJson, contents);
            !why.empty()) {
            return Damaged(std::move(why), problem);
        }
        // Reaches the next header, and finds a body cut short on the way.
        if (const std::uint32_t code = SkipBody(reader.get(), name, guard, problem)) return code;
        if (const std::uint32_t code = guard.Check(reader.get(), problem)) return code;
    }
    if (status != ARCHIVE_EOF)
        return Damaged(ArchiveError(reader.get(), "it is cut short or damaged"), problem);
    if (!packageJson) return Damaged("it holds no package.json", problem);
    contents.packageJson = std::move(*packageJson);
    return platform::ERROR_SUCCESS;
}

std::uint32_t PackageFile::Stream(const PackageContents& scanned, PayloadSink& sink,
                                  ReadBuffers* buffers) {
    // Declared before the reader, so that it is still there when the reader's end lets go of it.
    BufferedSource source{m_fd, buffers, std::nullopt, nullptr};
    const ArchivePtr reader = buffers != nullptr ? OpenArchive(source) : OpenArchive(m_fd);
    std::string ignored;
    if (!reader || CheckLayers(reader.get(), ignored) != platform::ERROR_SUCCESS)
        return platform::ERROR_INSTALL_PACKAGE_INVALID;
    // The cancel is the sink's to answer, as it reports the copy's progress.
    const KeepReading always;
    ReadGuard guard(static_cast<std::uint64_t>(m_opened.st_size), always);
    std::size_t next = 0;
    archive_entry* entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = NextHeader(reader.get(), entry)) == ARCHIVE_OK) {
        const Classified classified = Classify(entry);
        if (classified.role == Role::Invalid) return platform::ERROR_INSTALL_PACKAGE_INVALID;
        const bool copied = classified.role == Role::Payload && !classified.payload.folder;
        if (classified.role == Role::Payload &&
            (next == scanned.payload.size() ||
             !SameEntry(classified.payload, scanned.payload[next++]))) {
            return platform::ERROR_INSTALL_PACKAGE_INVALID;
        }
        const std::uint32_t code =
            copied ? CopyFile(reader.get(), scanned.payload[next - 1], sink, guard)
                   : SkipBody(reader.get(), {}, guard, ignored);
        if (code != platform::ERROR_SUCCESS) return code;
    }
    const bool whole = status == ARCHIVE_EOF && next == scanned.payload.size();
    return whole ? platform::ERROR_SUCCESS : platform::ERROR_INSTALL_PACKAGE_INVALID;
}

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
            return false;
        }
        if (at + length > text.size()) return false;
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string PrintableText(const std::string& text) {
    // Names come from the package: they reach the log one line each and never longer than this.
    constexpr std::size_t kMaxShownBytes = 512;
    std::string shown = text.substr(0, kMaxShownBytes);
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return shown;
}

}  // namespace packages
