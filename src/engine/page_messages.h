#pragma once

// The messages the setup posts to its progress page, and the wizard button states the pages set.
// Every message is posted, never sent: no sender waits for the user interface.

#include <cstdint>
#include <string>

#include "platform/message_target.h"

inline constexpr std::uint32_t WM_USER = 0x0400;

// lParam: one log line followed by "\n", owned by the message.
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
// lParam: the portal URL, owned by the message.
inline constexpr std::uint32_t WM_SETUP_PORTAL_LINK = 5127;

// Wizard buttons (PSM_SETWIZBUTTONS, wParam 0, lParam a combination of the PSWIZB_ bits).
inline constexpr std::uint32_t PSM_SETWIZBUTTONS = 1136;
inline constexpr std::int32_t PSWIZB_BACK = 1;
inline constexpr std::int32_t PSWIZB_NEXT = 2;
inline constexpr std::int32_t PSWIZB_FINISH = 4;
inline constexpr std::int32_t PSWIZB_CANCEL = 16;

// Controls of the wizard frame and the licence page.
inline constexpr int IDC_SHEET_CANCEL = 2;
inline constexpr int IDC_SHEET_BACK = 12323;
inline constexpr int IDC_ACCEPT_LICENSE = 1002;

// Posts a message that carries text; when the post fails the text is freed with the message.
inline bool PostText(platform::MessageTarget& page, std::uint32_t id, std::string text) {
    return page.Post(platform::PageMessage{id, 0, 0, std::move(text)});
}

// Posts a message without text.
inline bool PostValues(platform::MessageTarget& page, std::uint32_t id, std::uint32_t wParam,
                       std::int32_t lParam) {
    return page.Post(platform::PageMessage{id, wParam, lParam, {}});
}
