#include "engine/transfer_progress.h"

#include "engine/page_messages.h"
#include "engine/run_context.h"

int TransferProgress(void* context, std::int64_t downloadTotal, std::int64_t downloadNow,
                     std::int64_t, std::int64_t) {
    auto& run = *static_cast<RunContext*>(context);
    const bool stop = run.stop.load();
    // An unknown length never aborts: the bar switches to marquee and the next call decides.
    if (downloadTotal == -1) {
        PostValues(*run.page, WM_SETUP_MARQUEE, 1, 0);
        return 0;
    }
    // The page's bar works in 32 bits; it receives the low halves of both counts.
    PostValues(*run.page, WM_SETUP_TRANSFER, static_cast<std::uint32_t>(downloadNow),
               static_cast<std::int32_t>(static_cast<std::uint32_t>(downloadTotal)));
    return stop ? 1 : 0;
}
