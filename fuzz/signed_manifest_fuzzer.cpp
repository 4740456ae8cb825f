// manifest.json of a signed package, as any bytes: it is read only after the signature over it
// has been checked, but a publisher's mistake or a broken build must never be more than a refusal.

#include "fuzz_input.h"
#include "packages/block_digests.h"
#include "packages/signed_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<packages::SignedManifest> manifest =
        packages::ParseSignedManifest(InputText(data, size));
    if (!manifest) return 0;
    Require(manifest->blockSize >= packages::kMinBlockSize &&
                manifest->blockSize <= packages::kMaxBlockSize,
            "the block size is one a manifest may choose");
    for (const packages::SignedEntry& entry : manifest->payload) {
        Require(!entry.path.empty(), "every entry has a path");
        Require(entry.mode <= 07777, "modes are permission bits");
        Require(entry.folder
                    ? entry.blocks.empty()
                    : entry.blocks.size() == packages::BlockCount(entry.size, manifest->blockSize),
                "a file has one digest per block, a folder none");
    }
    // What a manifest holds, written again, reads back the same.
    const std::optional<packages::SignedManifest> again =
        packages::ParseSignedManifest(packages::SignedManifestText(*manifest));
    Require(again.has_value() && again->blockSize == manifest->blockSize &&
                again->packageJson == manifest->packageJson &&
                again->payload.size() == manifest->payload.size(),
            "a manifest reads back whole");
    for (std::size_t i = 0; i < manifest->payload.size(); ++i) {
        const packages::SignedEntry& a = manifest->payload[i];
        const packages::SignedEntry& b = again->payload[i];
        Require(a.path == b.path && a.folder == b.folder && a.mode == b.mode && a.size == b.size &&
                    a.blocks == b.blocks,
                "each entry reads back as it was");
    }
    return 0;
}
