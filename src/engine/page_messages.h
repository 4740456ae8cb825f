#pragma once

// The messages the setup posts to its progress page. Every message is posted, never sent: no
// sender waits for the user interface.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/message_target.h"
#include "platform/system_macro_names.h"

namespace engine {

inline constexpr std::uint32_t WM_USER = 0x0400;

// text: one log line followed by "\n".
// What the wizard's page shows last after a host run, where a Finish button waits to be clicked.
// The terminal has no such button, so its views leave the line out.
inline constexpr std::string_view kFinishButtonHint =
    "You can now close the installer by clicking the Finish button.";

inline constexpr std::uint32_t WM_SETUP_TEXT = WM_USER + 0x1000;  // 5120
// wParam: 0 for the normal bar, non-zero for marquee.
inline constexpr std::uint32_t WM_SETUP_MARQUEE = 5121;
// wParam: bytes received (low 32 bits); lParam: total bytes (low 32 bits), 0 when unknown.
inline constexpr std::uint32_t WM_SETUP_TRANSFER = 5122;
// lParam: the bar's range maximum.
inline constexpr std::uint32_t WM_SETUP_RANGE = 5123;
// wParam: the bar's position, signed.
inline constexpr std::uint32_t WM_SETUP_POSITION = 5124;
// wParam: the bar's step increment, signed.
inline constexpr std::uint32_t WM_SETUP_STEP = 5125;
// The run is over; always the last message of a run.
inline constexpr std::uint32_t WM_SETUP_FINISHED = 5126;
// text: the portal URL.
inline constexpr std::uint32_t WM_SETUP_PORTAL_LINK = 5127;

// Posts a message that carries text; when the post fails the text is freed with the message.
inline bool PostText(platform::MessageTarget& page, std::uint32_t id, std::string text) {
    return page.Post(platform::PageMessage{id, 0, 0, std::move(text)});
}

// Posts a message without text.
inline bool PostValues(platform::MessageTarget& page, std::uint32_t id, std::uint32_t wParam,
                       std::int32_t lParam) {
    return page.Post(platform::PageMessage{id, wParam, lParam, {}});
}

}  // namespace engine
