// The console's cancels: Ctrl-C, Ctrl-Break, a closing console and a shutdown reach the run as the
// cancel event, set by the control handler alone.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "ui/cancel_signals.h"
#include "ui/wait_handle.h"
#include "ui/windows_console/console_control.h"

namespace {

using namespace std::chrono_literals;

// Long enough for any machine; a wait that runs out fails the test.
constexpr auto kPatience = 30s;

struct ControlCase {
    const char* name;
    DWORD event;
    BOOL answer;   // what the handler tells the console
    bool cancels;  // whether the cancel event is set
    bool holds;    // whether the handler keeps the process until the object ends

    friend std::ostream& operator<<(std::ostream& out, const ControlCase& row) {
        return out << row.name;
    }
};

class ConsoleControl : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ConsoleControl, AnswersAsTheRunNeeds) {
    const ControlCase& row = GetParam();
    std::optional<ui::CancelSignals> signals(std::in_place);

    if (!row.holds) {
        EXPECT_EQ(ui::OnConsoleControl(row.event), row.answer);
        EXPECT_EQ(signals->Take(), row.cancels);
        return;
    }
    std::atomic<bool> returned{false};
    BOOL answer = FALSE;
    std::thread console([&] {
        answer = ui::OnConsoleControl(row.event);
        returned = true;
    });
    ASSERT_TRUE(ui::WaitForAny({signals->Ready()}, kPatience)) << "no cancel";
    // Only the object's end lets the handler return, so this cannot race.
    EXPECT_FALSE(returned.load()) << "the console would end the process before the rollback";
    signals.reset();
    console.join();
    EXPECT_EQ(answer, row.answer);
}

INSTANTIATE_TEST_SUITE_P(
    Events, ConsoleControl,
    ::testing::Values(ControlCase{"CtrlC", CTRL_C_EVENT, TRUE, true, false},
                      ControlCase{"CtrlBreak", CTRL_BREAK_EVENT, TRUE, true, false},
                      ControlCase{"ConsoleClosed", CTRL_CLOSE_EVENT, TRUE, true, true},
                      ControlCase{"Shutdown", CTRL_SHUTDOWN_EVENT, TRUE, true, true},
                      // Any user's logoff reaches a setup that runs as a service.
                      ControlCase{"SomeonesLogoff", CTRL_LOGOFF_EVENT, TRUE, false, false},
                      // Left to the next handler, as one of a later Windows would be.
                      ControlCase{"UnknownEvent", 77, FALSE, false, false}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST(CancelSignals, AnEarlierCancelDoesNotReachTheNextObject) {
    {
        const ui::CancelSignals first;
        ui::OnConsoleControl(CTRL_C_EVENT);
    }
    const ui::CancelSignals second;
    EXPECT_FALSE(second.Take());
}

TEST(CancelSignals, OneObjectAtATime) {
    const ui::CancelSignals signals;
    EXPECT_THROW(ui::CancelSignals(), std::logic_error);
}

// A handler of the test's own stands behind the object's, as the system's default one does.
HANDLE g_reachedBehind = nullptr;

BOOL WINAPI Behind(DWORD event) {
    if (event != CTRL_C_EVENT) return FALSE;
    SetEvent(g_reachedBehind);
    return TRUE;
}

// Ctrl-C sent through the console itself: a console of the test's own, since the event reaches
// every process on a console and would stop a test runner that shares one. Made once for the
// process, with the handler behind the object's.
bool OwnConsole() {
    static const bool made = [] {
        FreeConsole();
        g_reachedBehind = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        return AllocConsole() && g_reachedBehind != nullptr && SetConsoleCtrlHandler(&Behind, TRUE);
    }();
    return made;
}

class RealConsole : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(OwnConsole()) << GetLastError();
        ResetEvent(g_reachedBehind);
    }

    static bool ReachedBehind() {
        return WaitForSingleObject(g_reachedBehind, static_cast<DWORD>(kPatience / 1ms)) ==
               WAIT_OBJECT_0;
    }
};

TEST_F(RealConsole, CtrlCSetsTheCancelEventOnce) {
    const ui::CancelSignals signals;

    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();

    ASSERT_TRUE(ui::WaitForAny({signals.Ready()}, kPatience));
    EXPECT_TRUE(signals.Take());
    EXPECT_FALSE(signals.Take()) << "taken once";
}

TEST_F(RealConsole, GivesCtrlCBackWhenItEnds) {
    { const ui::CancelSignals signals; }

    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();

    EXPECT_TRUE(ReachedBehind());
}

}  // namespace
