/*
 * Turns each page message into one JSON line on the view's descriptor. Show hands the message to
 * the decoder, which calls back one of the private event methods, and each of those writes an
 * object whose "type" names the event.
 */
#include "ui/json_lines_view.h"

#include <nlohmann/json.hpp>

#include "ui/json_line.h"
#include "ui/page_message_decoder.h"

namespace ui {

void JsonLinesView::Show(const platform::PageMessage& message) {
    DecodePageMessage(message, *this);
}

void JsonLinesView::Text(const std::string& line) {
    // Only one trailing line feed is dropped, because each line is one JSON object: "a\n\n" is
    // written as "a\n", and an empty line stays empty.
    const bool ended = !line.empty() && line.back() == '\n';
    WriteJsonLine(m_fd,
                  {{"type", "text"}, {"text", ended ? line.substr(0, line.size() - 1) : line}});
}

void JsonLinesView::Marquee(bool on) {
    WriteJsonLine(m_fd, {{"type", "marquee"}, {"on", on}});
}

void JsonLinesView::Transfer(std::uint32_t received, std::uint32_t total) {
    WriteJsonLine(m_fd, {{"type", "transfer"}, {"received", received}, {"total", total}});
}

void JsonLinesView::Range(std::int32_t maximum) {
    WriteJsonLine(m_fd, {{"type", "range"}, {"maximum", maximum}});
}

void JsonLinesView::Position(std::int32_t position) {
    WriteJsonLine(m_fd, {{"type", "position"}, {"position", position}});
}

void JsonLinesView::Step(std::int32_t step) {
    WriteJsonLine(m_fd, {{"type", "step"}, {"step", step}});
}

void JsonLinesView::Finished() {
    WriteJsonLine(m_fd, {{"type", "finished"}});
}

void JsonLinesView::PortalLink(const std::string& url) {
    WriteJsonLine(m_fd, {{"type", "portal_link"}, {"url", url}});
}

}  // namespace ui
