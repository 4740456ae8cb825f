/*
 * Splits a stream of bytes into fixed blocks and takes the SHA-256 of each. BlockHasher feeds the
 * bytes from Add into one Sha256 state and ends a block each time m_inBlock reaches m_blockSize.
 * Finish closes the short last block, or the only block of empty input, and hands back the
 * digests. One failed digest fails the whole result.
 */
#include "packages/block_digests.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace packages {

std::uint64_t BlockCount(std::uint64_t size, std::uint64_t blockSize) {
    if (size == 0 || blockSize == 0) return 1;
    // For example, size 10 with blockSize 4 gives 2 full blocks and 1 short block, so 3.
    return size / blockSize + (size % blockSize != 0 ? 1 : 0);
}

BlockHasher::BlockHasher(std::uint64_t blockSize)
    : m_blockSize(blockSize == 0 ? std::numeric_limits<std::uint64_t>::max() : blockSize) {
    m_digests.blockSize = blockSize;
}

void BlockHasher::Add(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const std::size_t part =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, m_blockSize - m_inBlock));
        m_block.Add(bytes, part);
        m_inBlock += part;
        bytes += part;
        size -= part;
        if (m_inBlock == m_blockSize) EndBlock();
    }
}

std::optional<BlockDigests> BlockHasher::Finish() {
    // A short last block, or the one block of an empty file.
    if (m_inBlock > 0 || m_digests.blocks.empty()) EndBlock();
    BlockDigests digests{m_digests.blockSize, std::exchange(m_digests.blocks, {})};
    // The exchanges empty the hasher and clear the failure, so it can take another file.
    if (std::exchange(m_failed, false)) return std::nullopt;
    return digests;
}

void BlockHasher::EndBlock() {
    const std::optional<Sha256Digest> digest = m_block.Finish();
    // Reset even when the digest failed, so later blocks keep their boundaries while the result as
    // a whole is still refused.
    m_inBlock = 0;
    if (!digest) {
        m_failed = true;
        return;
    }
    m_digests.blocks.push_back(*digest);
}

std::optional<BlockDigests> BlockDigestsOf(std::string_view bytes, std::uint64_t blockSize) {
    BlockHasher hasher(blockSize);
    hasher.Add(bytes.data(), bytes.size());
    return hasher.Finish();
}

}  // namespace packages
