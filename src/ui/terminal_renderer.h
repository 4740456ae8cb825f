#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/message_target.h"
#include "ui/page_events.h"
#include "ui/run_view.h"

namespace ui {

// Shows the page's messages as text: the log lines and the portal link wherever the output goes,
// and, on a terminal only, one progress line (a bar with bytes, percent and rate, or a spinner)
// that is redrawn in place below the text. A text line first clears the progress line, so the two
// never share a line.
// Threads: only the thread that drains the page's queue; writes to fd, which it does not own.
class TerminalRenderer : public RunView, private PageEvents {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    explicit TerminalRenderer(int fd, Clock clock = &std::chrono::steady_clock::now);

    // Writes text and the link at once; the bar messages change what the next Redraw shows.
    void Show(const platform::PageMessage& message) override;
    // Brings the progress line up to date; on screen changes at most every tenth of a second, so a
    // fast download does not flood the terminal.
    void Redraw() override;
    // Takes the progress line off the screen for good.
    void Finish();

private:
    enum class Bar { Hidden, Transfer, Range };

    void Text(const std::string& line) override;
    void Marquee(bool on) override;
    void Transfer(std::uint32_t received, std::uint32_t total) override;
    void Range(std::int32_t maximum) override;
    void Position(std::int32_t position) override;
    void Step(std::int32_t step) override;
    void Finished() override;
    void PortalLink(const std::string& url) override;
    void StartLine();
    void ClearLine();

    std::string Line(std::size_t width) const;
    std::optional<double> TransferFraction() const;
    std::string TransferFigures() const;
    std::string RangeFigures() const;
    std::string SpinnerLine() const;
    std::string Rate() const;
    std::size_t Width() const;

    const int m_fd;
    const bool m_terminal;
    const Clock m_clock;
    Bar m_bar = Bar::Hidden;
    bool m_barCurrent = false;  // whether a progress message came after the last text line
    bool m_marquee = false;
    std::chrono::steady_clock::time_point m_marqueeSince{};
    std::uint64_t m_received = 0;
    std::uint64_t m_total = 0;
    std::uint64_t m_startBytes = 0;
    std::chrono::steady_clock::time_point m_startTime{};
    std::int64_t m_range = 0;
    std::int64_t m_position = 0;
    std::string m_drawn;  // the progress line on screen; empty when there is none
    std::chrono::steady_clock::time_point m_drawnAt{};
};

}  // namespace ui
