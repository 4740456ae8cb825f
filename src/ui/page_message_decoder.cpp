/*
 * Maps the engine's page message ids onto PageEvents calls and sorts messages for the front-ends:
 * one switch makes the call, and two predicates say whether a message only moves the bar or ends
 * the run.
 */
#include "ui/page_message_decoder.h"

#include "engine/page_messages.h"

namespace ui {

// Position and step travel in the unsigned wParam but are signed; both transfer counts arrive
// as their low 32 bits, the total in the signed lParam.
bool DecodePageMessage(const platform::PageMessage& message, PageEvents& events) {
    switch (message.id) {
        case engine::WM_SETUP_TEXT:
            events.Text(message.text);
            return true;
        case engine::WM_SETUP_MARQUEE:
            events.Marquee(message.wParam != 0);
            return true;
        case engine::WM_SETUP_TRANSFER:
            // The cast keeps the low 32 bits of lParam, so a total of -1 reaches Transfer as
            // 4294967295.
            events.Transfer(message.wParam, static_cast<std::uint32_t>(message.lParam));
            return true;
        case engine::WM_SETUP_RANGE:
            events.Range(message.lParam);
            return true;
        case engine::WM_SETUP_POSITION:
            // The cast reads the unsigned wParam as signed, so a wParam of 0xFFFFFFFF arrives as
            // -1.
            events.Position(static_cast<std::int32_t>(message.wParam));
            return true;
        case engine::WM_SETUP_STEP:
            events.Step(static_cast<std::int32_t>(message.wParam));
            return true;
        case engine::WM_SETUP_FINISHED:
            events.Finished();
            return true;
        case engine::WM_SETUP_PORTAL_LINK:
            events.PortalLink(message.text);
            return true;
        // An unknown id makes no call, and false lets the caller see that it was ignored.
        default:
            return false;
    }
}

// Text, finished and portal-link messages return false here, since they can say how the run went.
bool MovesOnlyTheBar(const platform::PageMessage& message) {
    switch (message.id) {
        case engine::WM_SETUP_MARQUEE:
        case engine::WM_SETUP_TRANSFER:
        case engine::WM_SETUP_RANGE:
        case engine::WM_SETUP_POSITION:
        case engine::WM_SETUP_STEP:
            return true;
        default:
            return false;
    }
}

bool EndsTheRun(const platform::PageMessage& message) {
    return message.id == engine::WM_SETUP_FINISHED;
}

}  // namespace ui
