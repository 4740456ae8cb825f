#include "engine/page_messages.h"
#include "engine/setup_engine.h"

int TransferProgress(void* context, std::int64_t downloadTotal, std::int64_t downloadNow,
                     std::int64_t, std::int64_t) {
    auto& engine = *static_cast<SetupEngine*>(context);
    const bool stop = engine.m_stop.load();
    // An unknown length never aborts: the bar switches to marquee and the next call decides.
    if (downloadTotal == -1) {
        PostValues(*engine.m_page, WM_SETUP_MARQUEE, 1, 0);
        return 0;
    }
    // The page's bar works in 32 bits; it receives the low halves of both counts.
    PostValues(*engine.m_page, WM_SETUP_TRANSFER, static_cast<std::uint32_t>(downloadNow),
               static_cast<std::int32_t>(static_cast<std::uint32_t>(downloadTotal)));
    return stop ? 1 : 0;
}
