#pragma once

#include <cstdint>

// Progress of every portal request and download, with the transfer library's progress signature and
// the run's context (RunContext) as context. Drives the page's progress bar; a non-zero result
// aborts the transfer.
int TransferProgress(void* context, std::int64_t downloadTotal, std::int64_t downloadNow,
                     std::int64_t uploadTotal, std::int64_t uploadNow);
