/*
 * Short builders for page messages: Values takes an id and numbers that default to zero and has no
 * text, while Text takes an id and text with both numbers zero.
 */
#pragma once

#include <cstdint>
#include <string>

#include "engine/page_messages.h"

// Messages as the engine posts them, written briefly.
inline platform::PageMessage Values(std::uint32_t id, std::uint32_t wParam = 0,
                                    std::int32_t lParam = 0) {
    return platform::PageMessage{id, wParam, lParam, {}};
}

inline platform::PageMessage Text(std::uint32_t id, std::string text) {
    return platform::PageMessage{id, 0, 0, std::move(text)};
}
