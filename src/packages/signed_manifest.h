#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "packages/sha256.h"

namespace packages {

// One payload entry as its publisher signed it.
struct SignedEntry {
    std::string path;  // under payload/, as the archive names it
    bool folder = false;
    std::uint32_t mode = 0;  // the permission bits the archive gives it (07777 at most)
    std::uint64_t size = 0;  // bytes of a file; 0 for a folder
    // Of a file's bytes, one per block of the manifest's block size (BlockCount of them); none for
    // a folder.
    std::vector<Sha256Digest> blocks;
};

// The block sizes a manifest may choose. The installer holds a block's bytes until the block is
// hashed and takes the read buffers its largest block needs, so the largest bounds that memory;
// the smallest keeps a manifest's digests a small part of the payload they describe.
inline constexpr std::uint64_t kMinBlockSize = std::uint64_t{64} << 10;
inline constexpr std::uint64_t kMaxBlockSize = std::uint64_t{16} << 20;
// Small enough that the installer's 2 MiB of read buffers hold blocks for two digest threads
// besides the copy's; large enough that handing a block to a thread costs little next to hashing
// it, and that a 1 GiB file's digests take about 270 KiB of manifest.
inline constexpr std::uint64_t kDefaultBlockSize = std::uint64_t{256} << 10;

// manifest.json of a signed package: the digest of package.json and every payload entry. The
// signature is over this text's bytes, so it covers package.json through the digest, and no two
// different pairs of package.json and manifest can share one signature.
struct SignedManifest {
    std::uint64_t blockSize =
        kDefaultBlockSize;  // a power of two from kMinBlockSize to kMaxBlockSize
    Sha256Digest packageJson{};
    std::vector<SignedEntry> payload;
};

// A manifest, or a signature, larger than these is no manifest: the installer stops reading there.
inline constexpr std::size_t kMaxSignedManifestBytes = 16 << 20;
inline constexpr std::size_t kMaxSignatureBytes = 1 << 20;

// The names the two files have at the top of a package.
inline constexpr char kSignedManifestName[] = "manifest.json";
inline constexpr char kSignatureName[] = "signature.p7s";

// The text of manifest.json:
//   {"Format": 2, "BlockSize": 262144, "PackageJson": "<sha-256>", "Payload": [
//     {"Path": "bin", "Type": "folder", "Mode": "0755"},
//     {"Path": "bin/run", "Type": "file", "Mode": "0755", "Size": 3, "SHA256": ["<sha-256>"]}]}
std::string SignedManifestText(const SignedManifest& manifest);

// The manifest the text holds; nullopt when it is not exactly of that shape (an unknown or
// missing member, a path named twice, a digest that is not 64 lowercase hexadecimal digits, a
// file whose digests are not one per block, another format, ...).
std::optional<SignedManifest> ParseSignedManifest(const std::string& text);

}  // namespace packages
