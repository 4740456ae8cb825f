#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "terminal_render_cases.h"
#include "ui/terminal_renderer.h"

using namespace render_cases;

namespace {

using namespace std::chrono_literals;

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

std::string Render(const RenderCase& row, Output output) {
    RenderInto(row, output.Fd());
    return output.ReadAll();
}

class Rendering : public ::testing::TestWithParam<RenderCase> {};

TEST_P(Rendering, OnATerminal) {
    EXPECT_EQ(Render(GetParam(), Output::Terminal(GetParam().columns)), GetParam().onTerminal);
}

TEST_P(Rendering, IntoAPipe) {
    EXPECT_EQ(Render(GetParam(), Output::Pipe()), GetParam().onPipe);
}

INSTANTIATE_TEST_SUITE_P(Messages, Rendering, ::testing::ValuesIn(kRenderCases),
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
