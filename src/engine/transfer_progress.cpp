#include "engine/transfer_progress.h"

#include "engine/page_messages.h"
#include "engine/run_context.h"

namespace engine {

bool TransferProgress::Progress(std::int64_t total, std::int64_t received) {
    const bool stop = m_run.stop.load();
    // An unknown length never aborts: the bar switches to marquee and the next call decides.
    if (total == -1) {
        PostValues(*m_run.page, WM_SETUP_MARQUEE, 1, 0);
        return true;
    }
    // The page's bar works in 32 bits; it receives the low halves of both counts.
    PostValues(*m_run.page, WM_SETUP_TRANSFER, static_cast<std::uint32_t>(received),
               static_cast<std::int32_t>(static_cast<std::uint32_t>(total)));
    return !stop;
}

void TransferProgress::Reset() {
    PostValues(*m_run.page, WM_SETUP_TRANSFER, 0, 0);
}

}  // namespace engine
