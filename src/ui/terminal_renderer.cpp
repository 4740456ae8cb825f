#include "ui/terminal_renderer.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "logging/visible_text.h"
#include "ui/page_message_decoder.h"
#include "ui/terminal_screen.h"
#include "ui/terminal_text.h"

namespace ui {

namespace {

using namespace std::chrono_literals;

constexpr auto kRedrawInterval = 100ms;
constexpr auto kSpinnerFrameTime = 125ms;
// A rate over less time than this is mostly the connection's start-up.
constexpr auto kRateWarmUp = 500ms;
constexpr std::size_t kMinCells = 10;
constexpr std::size_t kMaxCells = 30;
constexpr std::size_t kDefaultWidth = 80;
constexpr const char* kClearLine = "\r\x1b[K";
constexpr const char* kSpinnerFrames = "|/-\\";

std::string Graph(double fraction, std::size_t cells) {
    const auto filled = static_cast<std::size_t>(fraction * static_cast<double>(cells));
    return "[" + std::string(filled, '#') + std::string(cells - filled, '-') + "]";
}

std::string Percent(double fraction) {
    char text[8];
    std::snprintf(text, sizeof text, "%3d%%", static_cast<int>(fraction * 100.0));
    return text;
}

// part of whole, held within 0..1 whatever the engine sends.
template <typename Count>
double Fraction(Count part, Count whole) {
    if (whole == Count{0}) return 0.0;
    return std::clamp(static_cast<double>(part) / static_cast<double>(whole), 0.0, 1.0);
}

// A graph in front of the figures where the terminal is wide enough, the figures alone where it is
// not. Never into the last column: a terminal wraps there, and the redraw in place would then
// rewrite the wrong line.
std::string Fit(std::optional<double> fraction, const std::string& figures, std::size_t width) {
    const std::size_t room = width - 1;
    const std::size_t besideGraph = figures.size() + 4;  // "[", "]" and two spaces
    if (fraction && room >= besideGraph + kMinCells) {
        return Graph(*fraction, std::min(kMaxCells, room - besideGraph)) + "  " + figures;
    }
    return figures.substr(0, room);
}

std::string Hyperlink(const std::string& url, const std::string& label) {
    return "\x1b]8;;" + url + "\x1b\\" + label + "\x1b]8;;\x1b\\";
}

}  // namespace

TerminalRenderer::TerminalRenderer(int fd, Clock clock)
    : m_fd(fd), m_terminal(IsRedrawableScreen(fd)), m_clock(std::move(clock)) {}

void TerminalRenderer::Show(const platform::PageMessage& message) {
    DecodePageMessage(message, *this);
}

void TerminalRenderer::Redraw() {
    if (!m_terminal) return;
    const std::string line = Line(Width());
    if (line == m_drawn) return;
    const auto now = m_clock();
    if (!m_drawn.empty() && now - m_drawnAt < kRedrawInterval) return;
    WriteAll(m_fd, kClearLine + line);
    m_drawn = line;
    m_drawnAt = now;
}

void TerminalRenderer::Finish() {
    m_bar = Bar::Hidden;
    m_marquee = false;
    ClearLine();
}

void TerminalRenderer::Text(const std::string& line) {
    StartLine();
    WriteAll(m_fd, logging::VisibleLines(line));
}

void TerminalRenderer::Marquee(bool on) {
    if (on && !m_marquee) m_marqueeSince = m_clock();
    m_marquee = on;
}

void TerminalRenderer::Transfer(std::uint32_t received, std::uint32_t total) {
    // Nothing received of nothing: the engine putting the bar back between transfers.
    if (received == 0 && total == 0) {
        m_bar = Bar::Hidden;
        return;
    }
    if (m_bar != Bar::Transfer || received < m_received) {
        m_startBytes = received;
        m_startTime = m_clock();
    }
    m_bar = Bar::Transfer;
    m_barCurrent = true;
    m_received = received;
    m_total = total;
}

void TerminalRenderer::Range(std::int32_t maximum) {
    m_bar = Bar::Range;
    m_range = maximum;
    m_barCurrent = true;
}

void TerminalRenderer::Position(std::int32_t position) {
    m_position = position;
    m_barCurrent = true;
}

// Ignored: it sets the increment of a step that the engine never takes.
void TerminalRenderer::Step(std::int32_t) {}

void TerminalRenderer::Finished() {
    Finish();
}

// The wizard's words, "My Devices" the link where the terminal shows links; the address follows
// on a line of its own, as not every terminal shows links.
void TerminalRenderer::PortalLink(const std::string& url) {
    StartLine();
    const std::string shown = HarmlessUrl(url);
    const std::string label =
        m_terminal && !url.empty() ? Hyperlink(shown, "My Devices") : "My Devices";
    std::string notice = "The Guest (Support Console) is installed. Open " + label +
                         " in the Portal and connect to the device.\n";
    if (!url.empty()) notice += "My Devices: " + shown + "\n";
    WriteAll(m_fd, notice);
}

void TerminalRenderer::StartLine() {
    ClearLine();
    // A line mostly starts a new part of the run, and the bar so far belonged to the part before:
    // it stays away until the next progress message says where the new part stands.
    m_barCurrent = false;
}

void TerminalRenderer::ClearLine() {
    if (m_drawn.empty()) return;
    WriteAll(m_fd, kClearLine);
    m_drawn.clear();
}

std::string TerminalRenderer::Line(std::size_t width) const {
    if (m_marquee) return SpinnerLine().substr(0, width - 1);
    if (!m_barCurrent) return "";
    switch (m_bar) {
        case Bar::Transfer:
            return Fit(TransferFraction(), TransferFigures(), width);
        case Bar::Range:
            return m_range > 0 ? Fit(Fraction(m_position, m_range), RangeFigures(), width) : "";
        case Bar::Hidden:
            return "";
    }
    return "";
}

std::optional<double> TerminalRenderer::TransferFraction() const {
    if (m_total == 0) return std::nullopt;
    return Fraction(m_received, m_total);
}

std::string TerminalRenderer::TransferFigures() const {
    const auto fraction = TransferFraction();
    if (!fraction) return FormatBytes(m_received) + Rate();
    return Percent(*fraction) + "  " + FormatBytes(m_received) + " of " + FormatBytes(m_total) +
           Rate();
}

std::string TerminalRenderer::RangeFigures() const {
    return Percent(Fraction(m_position, m_range));
}

std::string TerminalRenderer::SpinnerLine() const {
    const auto frame = (m_clock() - m_marqueeSince) / kSpinnerFrameTime;
    return std::string(1, kSpinnerFrames[static_cast<std::size_t>(frame) % 4]) + " Working...";
}

std::string TerminalRenderer::Rate() const {
    const std::chrono::duration<double> elapsed = m_clock() - m_startTime;
    if (elapsed < kRateWarmUp || m_received <= m_startBytes) return "";
    const double perSecond = static_cast<double>(m_received - m_startBytes) / elapsed.count();
    return "  " + FormatBytes(static_cast<std::uint64_t>(perSecond)) + "/s";
}

std::size_t TerminalRenderer::Width() const {
    const auto columns = ScreenColumns(m_fd);
    if (!columns || *columns < 2) return kDefaultWidth;
    return *columns;
}

}  // namespace ui
