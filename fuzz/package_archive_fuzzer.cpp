// A package file of any bytes: the scan that checks every entry before anything is written, the
// reading of its signature and signed manifest, then the stream that hands the payload to the
// installation, which must only ever see what the scan accepted.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

#include "fuzz_input.h"
#include "packages/package_archive.h"
#include "packages/package_signature.h"
#include "packages/signed_manifest.h"

namespace {

// Takes the payload as an installation would, checking what it is handed instead of writing it.
class CheckingSink : public packages::PayloadSink {
public:
    explicit CheckingSink(const packages::PackageContents& scanned) : m_scanned(scanned) {}

    std::uint32_t BeginFile(const packages::PayloadEntry& entry) override {
        const auto known =
            std::find_if(m_scanned.payload.begin(), m_scanned.payload.end(),
                         [&](const auto& scanned) { return scanned.path == entry.path; });
        Require(known != m_scanned.payload.end() && !known->folder,
                "only scanned files are streamed");
        Require(!entry.path.empty() && entry.path.front() != '/', "paths stay relative");
        Require(("/" + entry.path + "/").find("/../") == std::string::npos, "paths never climb");
        m_size = entry.size;
        m_end = 0;
        return 0;
    }

    std::uint32_t Write(const void*, std::size_t size, std::int64_t offset) override {
        Require(offset >= m_end, "offsets only grow");
        m_end = offset + static_cast<std::int64_t>(size);
        Require(static_cast<std::uint64_t>(m_end) <= m_size, "no file outgrows its size");
        return 0;
    }

    std::uint32_t EndFile() override { return 0; }

private:
    const packages::PackageContents& m_scanned;
    std::uint64_t m_size = 0;
    std::int64_t m_end = 0;
};

// The package as a file, which is what the installer opens: one in memory, made once.
int PackageFileDescriptor() {
    static const int fd = memfd_create("package", 0);
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = PackageFileDescriptor();
    Require(fd >= 0 && ftruncate(fd, 0) == 0, "the package file can be made");
    Require(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size),
            "the package file can be written");
    packages::PackageFile package;
    Require(package.Open("/proc/self/fd/" + std::to_string(fd)) == 0,
            "the package file can be opened");
    packages::PackageContents contents;
    std::string problem;
    if (package.Scan(contents, problem) != 0) {
        Require(!problem.empty(), "a refused package is refused for a reason");
        return 0;
    }
    if (contents.signedManifest) {
        // What a manifest holds, written again, reads back the same.
        if (const auto manifest = packages::ParseSignedManifest(*contents.signedManifest)) {
            const auto again =
                packages::ParseSignedManifest(packages::SignedManifestText(*manifest));
            Require(again && again->payload.size() == manifest->payload.size(),
                    "a manifest reads back whole");
        }
        packages::PackageSigner signer;
        if (contents.signature)
            packages::VerifyManifestSignature(*contents.signedManifest, *contents.signature, signer,
                                              problem);
    }
    CheckingSink sink(contents);
    package.Stream(contents, sink);
    return 0;
}
