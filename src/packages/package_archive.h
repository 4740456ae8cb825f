#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "packages/block_digests.h"
#include "packages/read_buffers.h"

namespace packages {

// One file or folder of a package's payload.
struct PayloadEntry {
    std::string path;  // under payload/, '/'-separated, no empty, "." or ".." parts
    bool folder = false;
    std::uint64_t size = 0;  // bytes of a file
    std::uint32_t mode = 0;  // the permission bits the archive gives it
    // The digests the publisher signed for a file's bytes, once the signature has been checked;
    // the bytes streamed must have them.
    std::optional<BlockDigests> signedDigests;
};

// What a package holds, learnt by reading it through once without writing anything.
struct PackageContents {
    std::string packageJson;            // the text of package.json
    std::vector<PayloadEntry> payload;  // in archive order
    std::uint64_t payloadBytes = 0;
    // The signed manifest and its signature (manifest.json, signature.p7s), when the package
    // has them.
    std::optional<std::string> signedManifest;
    std::optional<std::string> signature;
};

// Receives the payload's files as a package is read through for installing.
// Threads: called on the thread that streams. Owns nothing of the package.
class PayloadSink {
public:
    virtual ~PayloadSink() = default;
    // Each returns 0, or an installer code that stops the stream and is returned by it.
    virtual std::uint32_t BeginFile(const PayloadEntry& entry) = 0;
    // Bytes at an offset of the file; offsets only grow, and a gap is a hole of zeros.
    virtual std::uint32_t Write(const void* data, std::size_t size, std::int64_t offset) = 0;
    virtual std::uint32_t EndFile() = 0;
};

// Asked now and then during a long read of a package whether to go on; answering false ends the
// read with ERROR_INSTALL_USEREXIT. Empty: the read always goes on.
using KeepReading = std::function<bool()>;

// A read asks whether to go on each time this many more bytes of the archive, uncompressed, have
// been read.
inline constexpr std::uint64_t kAskEveryBytes = std::uint64_t{16} << 20;
// Nothing signed is known while a package is scanned, so what it costs to read is bounded by what
// was downloaded: the archive, uncompressed, may be at most this many bytes plus kMaxExpansion
// times the package's size. Ordinary payloads compress far less; more than that is a bomb.
inline constexpr std::uint64_t kFreeExpansionBytes = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kMaxExpansion = 128;

// A package file, read as a tar archive (uncompressed, or compressed once with gzip, bzip2, xz or
// zstd) from its start on each pass, block by block: no pass holds more than one block of it in
// memory.
// Threads: one thread. Owns the open file.
class PackageFile {
public:
    PackageFile() = default;
    ~PackageFile();
    PackageFile(const PackageFile&) = delete;
    PackageFile& operator=(const PackageFile&) = delete;

    // 0, or ERROR_INSTALL_PACKAGE_OPEN_FAILED when there is no readable file at path.
    std::uint32_t Open(const std::string& path);
    // Whether path still names the file opened, unchanged since: the same file, size and time of
    // its last change.
    bool IsStill(const std::string& path) const;

    // Reads every entry and checks it is one a package may hold: package.json once, at most one
    // manifest.json and one signature.p7s, folders and regular files under payload/, nothing that
    // is absolute, climbs out with "..", links, is a device, or is named twice; the small files
    // are read, each up to its limit. 0; ERROR_INSTALL_PACKAGE_INVALID, and problem then names the
    // entry and what is wrong with it, in an administrator's words; ERROR_INSTALL_USEREXIT once
    // keepReading answers false.
    std::uint32_t Scan(PackageContents& contents, std::string& problem,
                       const KeepReading& keepReading = {});

    // Reads the package again and hands the payload's files to sink in archive order. Entries must
    // be those a scan found (the file may have changed since): ERROR_INSTALL_PACKAGE_INVALID if
    // not. With buffers, the file is read into those, so that the sink can hold on to the bytes
    // it is handed.
    std::uint32_t Stream(const PackageContents& scanned, PayloadSink& sink,
                         ReadBuffers* buffers = nullptr);

private:
    int m_fd = -1;
    struct stat m_opened {};
};

// Whether bytes are well-formed UTF-8, as names kept in the product database must be.
bool IsUtf8(const std::string& text);

// A name or text that came from a package, fit for one line of the log: control characters become
// '?', and it is cut at 512 bytes.
std::string PrintableText(const std::string& text);

}  // namespace packages
