// Whole writes on Windows, whose writes count their bytes in 32 bits, and outputs that have gone.

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstddef>
#include <string_view>

#include <gtest/gtest.h>

#include "ui/lost_output.h"
#include "ui/terminal_text.h"

namespace {

// 4 GiB and a little more: a count cut to 32 bits is the little, and then nothing at all.
TEST(WriteAll, TakesATextLongerThanAWriteCanCount) {
    constexpr std::size_t kSize = (std::size_t{1} << 32) + 16;
    // Reserved and committed, never touched by the test: pages that are only read are not made.
    void* text = VirtualAlloc(nullptr, kSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(text, nullptr) << GetLastError();
    const int nul = _open("NUL", _O_WRONLY | _O_BINARY);
    ASSERT_GE(nul, 0);

    EXPECT_TRUE(ui::WriteAll(nul, std::string_view(static_cast<const char*>(text), kSize)));

    _close(nul);
    VirtualFree(text, 0, MEM_RELEASE);
}

// A pipe whose reader has ended, as when the output goes to a program that has stopped reading:
// the write fails and the setup goes on.
TEST(WriteAll, SaysWhenTheOutputHasGone) {
    ui::SurviveLostOutput();
    int ends[2];
    ASSERT_EQ(_pipe(ends, 4096, _O_BINARY), 0);
    _close(ends[0]);

    EXPECT_FALSE(ui::WriteAll(ends[1], "Installing...\n"));

    _close(ends[1]);
}

}  // namespace
