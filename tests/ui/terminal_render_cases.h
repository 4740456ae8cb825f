#pragma once

// The terminal renderer's cases, message by message, with the bytes each must come to on a terminal
// and where the output is no terminal; every platform's renderer test runs them.

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "platform/message_target.h"

namespace render_cases {

using Clock = std::chrono::steady_clock;

// A wait between messages; the renderer is asked to redraw after it.
using Step = std::variant<platform::PageMessage, Clock::duration>;

struct RenderCase {
    const char* name;
    std::vector<Step> steps;
    std::string onTerminal;
    std::string onPipe;
    unsigned short columns = 80;

    friend std::ostream& operator<<(std::ostream& out, const RenderCase& row) {
        return out << row.name;
    }
};

extern const std::vector<RenderCase> kRenderCases;

// Shows row's steps on a renderer writing to fd, every message a second after the one before, so
// the rate has time to show and no redraw is held back; a step that is a wait adds to that.
void RenderInto(const RenderCase& row, int fd);

platform::PageMessage Transfer(std::uint32_t received, std::int32_t total);

// A 30-cell bar with filled cells, as drawn on an 80-column terminal.
std::string Bar(std::size_t filled);

}  // namespace render_cases
