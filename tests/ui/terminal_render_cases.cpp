/*
 * Defines the renderer cases and RenderInto, which replays one case on a TerminalRenderer driven
 * by a fake clock. Each case lists its steps, the exact bytes expected on a terminal and on a
 * pipe, and optionally a column count. Small builders make the page messages: text, portal link,
 * transfer, and bare id-and-values messages. Expected strings are built from Bar and the clear
 * prefix, so a change to the bar's layout touches Bar alone.
 */
#include "terminal_render_cases.h"

#include <utility>

#include "engine/page_messages.h"
#include "ui/terminal_renderer.h"

using namespace engine;

namespace render_cases {

namespace {

using namespace std::chrono_literals;
using platform::PageMessage;

// Builders for the message kinds: text and link carry their string, while a values message carries
// only its two numbers.
PageMessage Text(std::string text) {
    return {WM_SETUP_TEXT, 0, 0, std::move(text)};
}
PageMessage Link(std::string url) {
    return {WM_SETUP_PORTAL_LINK, 0, 0, std::move(url)};
}
PageMessage Values(std::uint32_t id, std::uint32_t wParam, std::int32_t lParam) {
    return {id, wParam, lParam, {}};
}
const PageMessage kFinished = Values(WM_SETUP_FINISHED, 0, 0);

// Starts every redraw of the progress line; on its own it takes a drawn line away, before text or
// once the run has finished.
const std::string kClear = "\r\x1b[K";

// The notice that wraps the link's text. On a terminal that text carries the link; on a pipe it is
// plain. A line with the address follows only when there is an address.
const std::string kNoticeStart = "The Guest (Support Console) is installed. Open ";
const std::string kNoticeEnd = " in the Portal and connect to the device.\n";

}  // namespace

// received goes in wParam and total in lParam. A total of 0 draws figures with no bar, and
// Transfer(0, 0) takes the bar away.
PageMessage Transfer(std::uint32_t received, std::int32_t total) {
    return {WM_SETUP_TRANSFER, received, total, {}};
}

// Bar(7) is the clear prefix, then '[', 7 '#' and 23 '-', then ']' and two spaces; the percent and
// figures follow it in the expected bytes.
std::string Bar(std::size_t filled) {
    return kClear + "[" + std::string(filled, '#') + std::string(30 - filled, '-') + "]  ";
}

// Worked figures: the bar fills 30 cells in proportion, cut down, so 512 of 2048 is 25% and 7
// cells (7.5 cut), and 500 of 1000 is 15. The rate is the bytes between two transfers over the
// clock time between them: 512 then 2048 a second later is 1536 B/s, shown as 1.5 KiB/s, and 1024
// then 2048 two seconds apart is 512 B/s. A position of 2000 past a range of 1000 shows a full
// bar; a wrapped -5 shows 0%. Pipes get only text and link lines.
const std::vector<RenderCase> kRenderCases = {
    RenderCase{"TextLinesAsTheyCome",
               {Text("Initializing...\n"), Text("Starting Host... \n"), Text("OK\n\n"), kFinished},
               "Initializing...\nStarting Host... \nOK\n\n",
               "Initializing...\nStarting Host... \nOK\n\n"},
    RenderCase{"TransferWithBytesPercentAndRate",
               {Transfer(512, 2048), Transfer(2048, 2048), kFinished},
               Bar(7) + " 25%  512 B of 2.0 KiB" + Bar(30) + "100%  2.0 KiB of 2.0 KiB  1.5 KiB/s" +
                   kClear,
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
    RenderCase{"MarqueeTurnsASpinner",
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
                   kNoticeEnd + "My Devices: https://x/%1B]8;;https://evil/%07%1B[2J%20%7F%0A\n",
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
               "Failed\\x1b[2J\\r\\tnow \\u009b31m\n"}};

void RenderInto(const RenderCase& row, int fd) {
    // A fixed start, moved only by the steps, makes rates and spinner frames come out exact on
    // every machine.
    auto now = Clock::time_point(1h);
    ui::TerminalRenderer renderer(fd, [&now] { return now; });
    for (const auto& step : row.steps) {
        // A message first moves the clock a second on, more than the tenth of a second a busy
        // transfer waits between redraws, so each message's drawing shows.
        if (const auto* message = std::get_if<PageMessage>(&step)) {
            now += 1s;
            renderer.Show(*message);
        } else {
            // A wait only moves the clock; the redraw that follows lets time-driven drawing, such
            // as the spinner, turn.
            now += std::get<Clock::duration>(step);
        }
        // Redraw is called after every step, so drawing that was held back appears.
        renderer.Redraw();
    }
}

}  // namespace render_cases
