#pragma once

#include <string>

#include "ui/page_events.h"
#include "ui/run_view.h"

namespace ui {

// Shows a run as one JSON object per line on fd, for programs that run the setup:
//   {"type":"text","text":"Installing..."}        a log line, without its line feed
//   {"type":"marquee","on":true}
//   {"type":"transfer","received":512,"total":2048}   total 0: unknown
//   {"type":"range","maximum":1000}
//   {"type":"position","position":500}
//   {"type":"step","step":25}
//   {"type":"portal_link","url":"https://..."}
//   {"type":"finished"}
// Bytes that are not UTF-8 reach the line as U+FFFD. The outcome line follows from the front-end.
// Threads: only the thread that drains the page's queue; writes to fd, which it does not own.
class JsonLinesView : public RunView, private PageEvents {
public:
    explicit JsonLinesView(int fd) : m_fd(fd) {}

    void Show(const platform::PageMessage& message) override;
    void Redraw() override {}

private:
    void Text(const std::string& line) override;
    void Marquee(bool on) override;
    void Transfer(std::uint32_t received, std::uint32_t total) override;
    void Range(std::int32_t maximum) override;
    void Position(std::int32_t position) override;
    void Step(std::int32_t step) override;
    void Finished() override;
    void PortalLink(const std::string& url) override;

    const int m_fd;
};

}  // namespace ui
