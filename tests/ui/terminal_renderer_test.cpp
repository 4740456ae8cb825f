#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "engine/page_messages.h"
#include "ui/terminal_renderer.h"

using namespace engine;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::PageMessage;

// Where the renderer writes: a pseudo-terminal, or a pipe as when the output is redirected.
// Reading ends the writing side, then returns all that was written.
class Output {
public:
    static Output Terminal(unsigned short columns) {
        Output output;
        winsize size{};
        size.ws_col = columns;
        size.ws_row = 24;
        EXPECT_EQ(openpty(&output.m_reader, &output.m_writer, nullptr, nullptr, &size), 0);
        // Raw: the bytes read are the bytes written, with no line feed turned into CR LF.
        termios mode{};
        tcgetattr(output.m_writer, &mode);
        cfmakeraw(&mode);
        tcsetattr(output.m_writer, TCSANOW, &mode);
        return output;
    }

    static Output Pipe() {
        Output output;
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        output.m_reader = ends[0];
        output.m_writer = ends[1];
        return output;
    }

    Output(Output&& other) noexcept
        : m_reader(std::exchange(other.m_reader, -1)),
          m_writer(std::exchange(other.m_writer, -1)) {}
    ~Output() {
        if (m_writer >= 0) close(m_writer);
        if (m_reader >= 0) close(m_reader);
    }

    int Fd() const { return m_writer; }

    std::string ReadAll() {
        close(std::exchange(m_writer, -1));
        std::string text;
        char buffer[4096];
        for (;;) {
            const ssize_t count = read(m_reader, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) return text;  // a terminal's reader sees EIO once the writer is gone
            text.append(buffer, static_cast<std::size_t>(count));
        }
    }

private:
    Output() = default;
    int m_reader = -1;
    int m_writer = -1;
};

PageMessage Text(std::string text) {
    return {WM_SETUP_TEXT, 0, 0, std::move(text)};
}
PageMessage Link(std::string url) {
    return {WM_SETUP_PORTAL_LINK, 0, 0, std::move(url)};
}
PageMessage Values(std::uint32_t id, std::uint32_t wParam, std::int32_t lParam) {
    return {id, wParam, lParam, {}};
}
PageMessage Transfer(std::uint32_t received, std::int32_t total) {
    return Values(WM_SETUP_TRANSFER, received, total);
}
const PageMessage kFinished = Values(WM_SETUP_FINISHED, 0, 0);

// A wait between messages; the renderer is asked to redraw after it.
using Step = std::variant<PageMessage, Clock::duration>;

const std::string kClear = "\r\x1b[K";

// A 30-cell bar with filled cells, as drawn on an 80-column terminal.
std::string Bar(std::size_t filled) {
    return kClear + "[" + std::string(filled, '#') + std::string(30 - filled, '-') + "]  ";
}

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

// Every message comes a second after the one before, so the rate has time to show and no redraw
// is held back; a step that is a wait adds to that.
std::string Render(const RenderCase& row, Output output) {
    auto now = Clock::time_point(1h);
    ui::TerminalRenderer renderer(output.Fd(), [&now] { return now; });
    for (const auto& step : row.steps) {
        if (const auto* message = std::get_if<PageMessage>(&step)) {
            now += 1s;
            renderer.Show(*message);
        } else {
            now += std::get<Clock::duration>(step);
        }
        renderer.Redraw();
    }
    return output.ReadAll();
}

class Rendering : public ::testing::TestWithParam<RenderCase> {};

TEST_P(Rendering, OnATerminal) {
    EXPECT_EQ(Render(GetParam(), Output::Terminal(GetParam().columns)), GetParam().onTerminal);
}

TEST_P(Rendering, IntoAPipe) {
    EXPECT_EQ(Render(GetParam(), Output::Pipe()), GetParam().onPipe);
}

const std::string kNoticeStart = "The Guest (Support Console) is installed. Open ";
const std::string kNoticeEnd = " in the Portal and connect to the device.\n";

INSTANTIATE_TEST_SUITE_P(
    Messages, Rendering,
    ::testing::Values(
        RenderCase{
            "TextLinesAsTheyCome",
            {Text("Initializing...\n"), Text("Starting Host... \n"), Text("OK\n\n"), kFinished},
            "Initializing...\nStarting Host... \nOK\n\n",
            "Initializing...\nStarting Host... \nOK\n\n"},
        RenderCase{"TransferWithBytesPercentAndRate",
                   {Transfer(512, 2048), Transfer(2048, 2048), kFinished},
                   Bar(7) + " 25%  512 B of 2.0 KiB" + Bar(30) +
                       "100%  2.0 KiB of 2.0 KiB  1.5 KiB/s" + kClear,
                   ""},
        RenderCase{"TransferOfUnknownLengthHasNoBar",
                   {Transfer(1536, 0), Transfer(4608, 0), kFinished},
                   kClear + "1.5 KiB" + kClear + "4.5 KiB  3.0 KiB/s" + kClear,
                   ""},
        // The bar goes before the text is written, and comes back below it with the next progress.
        RenderCase{"TextClearsTheBarFirst",
                   {Transfer(1024, 4096), Text("OK\n"), Transfer(2048, 4096), kFinished},
                   Bar(7) + " 25%  1.0 KiB of 4.0 KiB" + kClear + "OK\n" + Bar(15) +
                       " 50%  2.0 KiB of 4.0 KiB  512 B/s" + kClear,
                   "OK\n"},
        // A bar from before a line belongs to the step before it: the next step may have none.
        RenderCase{"BarDoesNotOutliveItsStep",
                   {Values(WM_SETUP_RANGE, 0, 10), Values(WM_SETUP_POSITION, 10, 0), Text("OK\n"),
                    Text("Updating configuration...\n"), kFinished},
                   Bar(0) + "  0%" + Bar(30) + "100%" + kClear + "OK\nUpdating configuration...\n",
                   "OK\nUpdating configuration...\n"},
        RenderCase{"ResetBetweenTransfersTakesTheBarAway",
                   {Transfer(1024, 4096), Transfer(0, 0), Text("Installing...\n")},
                   Bar(7) + " 25%  1.0 KiB of 4.0 KiB" + kClear + "Installing...\n",
                   "Installing...\n"},
        RenderCase{"InstallationRangeAndPositions",
                   {Values(WM_SETUP_RANGE, 0, 1000), Values(WM_SETUP_POSITION, 500, 0),
                    Values(WM_SETUP_STEP, 25, 0), Values(WM_SETUP_POSITION, 2000, 0),
                    Values(WM_SETUP_POSITION, static_cast<std::uint32_t>(-5), 0), kFinished},
                   Bar(0) + "  0%" + Bar(15) + " 50%" + Bar(30) + "100%" + Bar(0) + "  0%" + kClear,
                   ""},
        // The spinner turns with time, not with messages: a repeated marquee does not restart it.
        RenderCase{
            "MarqueeTurnsASpinner",
            {Values(WM_SETUP_MARQUEE, 1, 0), 125ms, 125ms, Values(WM_SETUP_MARQUEE, 1, 0),
             Values(WM_SETUP_MARQUEE, 0, 0), kFinished},
            kClear + "| Working..." + kClear + "/ Working..." + kClear + "- Working..." + kClear,
            ""},
        RenderCase{"NarrowTerminalGetsFiguresAlone",
                   {Transfer(512, 2048), kFinished},
                   kClear + " 25%  512 B of 2.0 KiB" + kClear,
                   "",
                   30},
        RenderCase{
            "PortalLink",
            {Link("https://127.1.2.3/portal/")},
            kNoticeStart + "\x1b]8;;https://127.1.2.3/portal/\x1b\\My Devices\x1b]8;;\x1b\\" +
                kNoticeEnd + "My Devices: https://127.1.2.3/portal/\n",
            kNoticeStart + "My Devices" + kNoticeEnd + "My Devices: https://127.1.2.3/portal/\n"},
        // Controls in the URL would end the link early and reach the terminal: they are encoded.
        RenderCase{"PortalLinkWithControls",
                   {Link("https://x/\x1b]8;;https://evil/\x07\x1b[2J \x7f\n")},
                   kNoticeStart +
                       "\x1b]8;;https://x/%1B]8;;https://evil/%07%1B[2J%20%7F%0A\x1b\\My "
                       "Devices\x1b]8;;\x1b\\" +
                       kNoticeEnd +
                       "My Devices: https://x/%1B]8;;https://evil/%07%1B[2J%20%7F%0A\n",
                   kNoticeStart + "My Devices" + kNoticeEnd +
                       "My Devices: https://x/%1B]8;;https://evil/%07%1B[2J%20%7F%0A\n"},
        RenderCase{"PortalLinkWithoutAddress",
                   {Link("")},
                   kNoticeStart + "My Devices" + kNoticeEnd,
                   kNoticeStart + "My Devices" + kNoticeEnd},
        RenderCase{"TextWithControls",
                   {Text("Failed\x1b[2J\r\tnow \xc2\x9b"
                         "31m\n")},
                   "Failed\\x1b[2J\\r\\tnow \\u009b31m\n",
                   "Failed\\x1b[2J\\r\\tnow \\u009b31m\n"}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(RenderingPace, ABusyTransferRedrawsAtMostEveryTenthOfASecond) {
    Output output = Output::Terminal(80);
    auto now = Clock::time_point(1h);
    ui::TerminalRenderer renderer(output.Fd(), [&now] { return now; });

    for (std::uint32_t received = 1024; received <= 4096; received += 1024) {
        renderer.Show(Transfer(received, 4096));
        renderer.Redraw();
        now += 30ms;
    }
    renderer.Redraw();  // more than a tenth of a second after the first drawing

    EXPECT_EQ(output.ReadAll(),
              Bar(7) + " 25%  1.0 KiB of 4.0 KiB" + Bar(30) + "100%  4.0 KiB of 4.0 KiB");
}

}  // namespace
