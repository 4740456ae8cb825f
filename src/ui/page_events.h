#pragma once

#include <cstdint>
#include <string>

namespace ui {

// The progress page's messages as calls, one per kind, with their parameters read as the engine
// meant them. A front-end implements it to show a run.
// Threads: called on the thread that takes the page's messages.
class PageEvents {
public:
    virtual ~PageEvents() = default;

    // One log line, ending in "\n".
    virtual void Text(const std::string& line) = 0;
    // The bar shows motion instead of a position while on.
    virtual void Marquee(bool on) = 0;
    // The low 32 bits of the bytes received and of the total; a total of 0 is unknown.
    virtual void Transfer(std::uint32_t received, std::uint32_t total) = 0;
    virtual void Range(std::int32_t maximum) = 0;
    virtual void Position(std::int32_t position) = 0;
    virtual void Step(std::int32_t step) = 0;
    // The run is over; nothing follows.
    virtual void Finished() = 0;
    // A guest's portal address, shown as the notice that the guest is installed.
    virtual void PortalLink(const std::string& url) = 0;
};

}  // namespace ui
