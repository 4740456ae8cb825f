#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "packages/sha256.h"

namespace packages {

// A file's digests as its publisher signs them: the SHA-256 of each consecutive block of
// blockSize bytes, the last block short. One file's digest can only be taken in order, by one
// thread, at hashing speed; blocks can be taken by as many threads as there are. A file no larger
// than one block has one digest, its plain SHA-256; an empty file has one, that of no bytes.
struct BlockDigests {
    std::uint64_t blockSize = 0;  // 0: the whole file is one block
    std::vector<Sha256Digest> blocks;

    bool operator==(const BlockDigests&) const = default;
};

// How many blocks a file of size bytes has: at least one, even when it is empty (and one when the
// whole file is one block).
std::uint64_t BlockCount(std::uint64_t size, std::uint64_t blockSize);

// Takes the block digests of a file's bytes, handed in order.
// Threads: one thread at a time. Owns its digest state.
class BlockHasher {
public:
    explicit BlockHasher(std::uint64_t blockSize);

    void Add(const void* data, std::size_t size);
    // The digests of everything added since the last Finish; nullopt when the library failed.
    std::optional<BlockDigests> Finish();

private:
    void EndBlock();

    const std::uint64_t m_blockSize;
    Sha256 m_block;
    std::uint64_t m_inBlock = 0;  // bytes of the current block added so far
    BlockDigests m_digests;
    bool m_failed = false;
};

// The block digests of bytes in one call; nullopt when the library failed.
std::optional<BlockDigests> BlockDigestsOf(std::string_view bytes, std::uint64_t blockSize);

}  // namespace packages
