#pragma once

#include <cstdint>
#include <string>

namespace platform {

// One message for the progress page, with the parameters of a 32-bit window message. A message that
// carries text owns it: when a post fails the text goes with the message, when it succeeds the text
// passes to the page.
struct PageMessage {
    std::uint32_t id = 0;
    std::uint32_t wParam = 0;
    std::int32_t lParam = 0;
    std::string text;
};

// The progress page as the target of posted messages.
// Threads: Post is called from the engine's task and the user-interface thread at the same time; it
// queues the message and never waits for the page.
class MessageTarget {
public:
    virtual ~MessageTarget() = default;

    // Queues one message for the page; false when the page is gone and the message was dropped.
    virtual bool Post(PageMessage message) = 0;
};

}  // namespace platform
