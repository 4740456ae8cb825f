#include "packages/buffer_budget.h"

#include <algorithm>

#include "packages/digest_workers.h"
#include "packages/read_ahead.h"

namespace packages {

BufferBudget BufferBudget::ForBlocks(std::uint64_t blockBytes) {
    BufferBudget budget;
    budget.reader = ReadAhead::kMostHeld;
    budget.archive = 1;
    budget.copier = 1 + DigestWorkers::BlockBuffers(blockBytes);
    // The batch's last buffer is the copy's own, counted above.
    budget.batch = DigestWorkers::kBatchBuffers - 1;
    return budget;
}

std::size_t BufferBudget::PoolSize(std::size_t least) const {
    return std::max(least, Sum() + 1);
}

}  // namespace packages
