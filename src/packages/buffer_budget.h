#pragma once

#include <cstddef>
#include <cstdint>

namespace packages {

// How many read buffers each part of a signed copy may hold at once. The pool must have more than
// their sum, or the copy could wait for a buffer that only it can let go.
struct BufferBudget {
    std::size_t reader = 0;   // the reading thread: buffers read ahead and the one being read
    std::size_t archive = 0;  // the archive library: the buffer it reads from
    std::size_t copier = 0;   // the installing thread: the copy's buffer and the block under way
    std::size_t batch = 0;    // bytes handed to the digest threads and not posted yet

    // The budget of a copy whose largest signed block is blockBytes.
    static BufferBudget ForBlocks(std::uint64_t blockBytes);

    std::size_t Sum() const { return reader + archive + copier + batch; }
    // The buffers a pool needs: one more than the sum, and never fewer than least.
    std::size_t PoolSize(std::size_t least) const;
};

}  // namespace packages
