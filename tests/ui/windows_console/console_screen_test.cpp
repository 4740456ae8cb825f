// The console as the setup leaves it and draws on it. A program of its own, run with its standard
// output on a console (under Wine: inside `script`, which gives Wine a terminal to make one of);
// without one every test here fails.

#include <windows.h>

#include <gtest/gtest.h>

#include "ui/standard_streams.h"
#include "ui/terminal_screen.h"

namespace {

DWORD OutputMode() {
    DWORD mode = 0;
    EXPECT_TRUE(GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) << "no console";
    return mode;
}

class Console : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &m_mode))
            << "standard output is no console";
        m_codePage = GetConsoleOutputCP();
        // What a shell leaves: an OEM code page and no control sequences.
        ASSERT_TRUE(SetConsoleOutputCP(437));
        ASSERT_TRUE(
            SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE),
                           m_mode & ~static_cast<DWORD>(ENABLE_VIRTUAL_TERMINAL_PROCESSING)));
    }
    void TearDown() override {
        SetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), m_mode);
        SetConsoleOutputCP(m_codePage);
    }

private:
    DWORD m_mode = 0;
    UINT m_codePage = 0;
};

TEST_F(Console, IsAScreenForTheProgressLineOnceItTakesControlSequences) {
    EXPECT_TRUE(ui::IsRedrawableScreen(1));
    EXPECT_NE(OutputMode() & ENABLE_VIRTUAL_TERMINAL_PROCESSING, 0u);
    const auto columns = ui::ScreenColumns(1);
    ASSERT_TRUE(columns.has_value());
    EXPECT_GT(*columns, 1u);
}

TEST_F(Console, ShowsUtf8WhileTheSetupRunsAndIsGivenBackAsItWas) {
    const DWORD before = OutputMode();
    {
        const ui::StandardStreams streams;
        EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
        ui::IsRedrawableScreen(1);
    }
    EXPECT_EQ(GetConsoleOutputCP(), 437u);
    EXPECT_EQ(OutputMode(), before) << "the renderer's control sequences stay on for the shell";
}

}  // namespace
