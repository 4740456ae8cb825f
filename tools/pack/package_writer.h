#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "packages/block_digests.h"
#include "packages/signed_manifest.h"

struct archive;

namespace pack {

class Signer;

using Properties = std::map<std::string, std::string>;

enum class Compression { None, Gzip };

// What package.json tells about a product. An empty upgrade code, name or version is left out.
struct ProductDescription {
    std::string productCode;
    std::string upgradeCode;
    std::string productName;
    std::string productVersion;
    Properties properties;
};

// The text of package.json for a product.
std::string ManifestText(const ProductDescription& product);
// The text of a transform setting the properties: {"Properties": {...}}.
std::string TransformText(const Properties& properties);

// Entries a package must never hold; written only to show that an installer refuses them.
enum class SpecialEntry { Symlink, HardLink, CharacterDevice, BlockDevice, Fifo };

// A tar archive (GNU format, gzip-compressed if asked) written entry by entry, each file's bytes
// streamed in blocks. Names are written as given, so callers decide what is inside payload/. The
// folders and files written under payload/ are kept as a signed manifest lists them, each file's
// block digests (of blockSize bytes each) taken from the bytes as they are written.
// Threads: one thread. Owns the archive and the file it writes; Close (or destruction) ends both.
class ArchiveWriter {
public:
    explicit ArchiveWriter(std::uint64_t blockSize = packages::kDefaultBlockSize)
        : m_blockSize(blockSize) {}
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    // Each returns false on failure, and Error() then says why.
    bool Open(const std::filesystem::path& path, Compression compression);
    bool AddFolder(const std::string& name);
    bool AddFile(const std::string& name, const std::string& content, std::uint32_t mode = 0644);
    // A file of exactly size bytes; source fills a buffer of up to capacity bytes and returns how
    // many it put there (0 ends the file, which must then be complete).
    using Source = std::function<std::size_t(char* buffer, std::size_t capacity)>;
    bool AddFile(const std::string& name, std::uint64_t size, std::uint32_t mode,
                 const Source& source);
    // linkTarget is the link's target for the two kinds of link and ignored for the others.
    bool AddSpecial(const std::string& name, SpecialEntry kind, const std::string& linkTarget = {});
    // manifest.json, listing payload (by default the payload written so far) with the digest of
    // packageJson, then signature.p7s, signer's signature of it.
    bool AddSignedManifest(const std::string& packageJson, const Signer& signer);
    bool AddSignedManifest(const std::string& packageJson,
                           std::vector<packages::SignedEntry> payload, const Signer& signer);
    bool Close();

    const std::string& Error() const { return m_error; }
    const std::vector<packages::SignedEntry>& PayloadWritten() const { return m_payload; }

private:
    bool Fail(const std::string& what);
    bool WriteBody(std::uint64_t size, const Source& source, packages::BlockHasher& digests);
    void List(const std::string& name, bool folder, std::uint32_t mode, std::uint64_t size,
              std::vector<packages::Sha256Digest> blocks);

    const std::uint64_t m_blockSize;
    archive* m_archive = nullptr;
    std::string m_error;
    std::vector<packages::SignedEntry> m_payload;
};

// Writes a package: package.json, then every folder and regular file under payloadFolder as
// payload/..., each folder before what is in it, names in byte order, modes kept, and, with a
// signer, manifest.json and signature.p7s last (so the payload is read once). Anything else in
// the folder (a link, a device) is refused. Returns what went wrong; empty when the package was
// written.
std::string WritePackage(const std::filesystem::path& payloadFolder,
                         const ProductDescription& product,
                         const std::filesystem::path& packagePath,
                         Compression compression = Compression::None,
                         const Signer* signer = nullptr);

// Writes a transform file; returns what went wrong, empty when it was written.
std::string WriteTransform(const Properties& properties,
                           const std::filesystem::path& transformPath);

}  // namespace pack
