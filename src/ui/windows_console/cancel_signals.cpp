#include "ui/cancel_signals.h"

#include <windows.h>

#include <atomic>
#include <stdexcept>
#include <system_error>

#include "ui/windows_console/console_control.h"

namespace ui {

namespace {

struct ConsoleEvents {
    HANDLE cancel;    // set by the handler, until Take
    HANDLE runEnded;  // set when the object ends, which releases a handler that holds the process
};

HANDLE MakeConsoleEvent() {
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "CreateEvent");
    }
    return event;
}

// Made once and never closed: the handler runs on a thread of the system's and may still be using
// them as the object ends, and a closed handle's number could by then name something else.
const ConsoleEvents& Events() {
    static const ConsoleEvents events{MakeConsoleEvent(), MakeConsoleEvent()};
    return events;
}

std::atomic<bool> g_exists{false};

}  // namespace

BOOL WINAPI OnConsoleControl(DWORD event) {
    const ConsoleEvents& events = Events();
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            SetEvent(events.cancel);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            SetEvent(events.cancel);
            // Returning lets Windows end the process at once, in the middle of an installation with
            // nothing rolled back; held here, the run has what time the system grants (a few
            // seconds) to roll back and end.
            WaitForSingleObject(events.runEnded, INFINITE);
            return TRUE;
        case CTRL_LOGOFF_EVENT:
            // Sent for any user's logoff, to a setup that runs as a service too: none of its
            // business. Its own session's end closes its console.
            return TRUE;
        default:
            return FALSE;
    }
}

CancelSignals::CancelSignals() {
    const ConsoleEvents& events = Events();
    if (g_exists.exchange(true)) {
        throw std::logic_error("CancelSignals already exists in this process");
    }
    // A cancel that an earlier object did not take belongs to the run it watched.
    ResetEvent(events.cancel);
    ResetEvent(events.runEnded);
    m_ready = events.cancel;
    // It fails only when the system is out of memory; Ctrl-C then ends the process as before.
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

CancelSignals::~CancelSignals() {
    SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
    SetEvent(Events().runEnded);
    g_exists.store(false);
}

bool CancelSignals::Take() const {
    if (WaitForSingleObject(m_ready, 0) != WAIT_OBJECT_0) return false;
    ResetEvent(m_ready);
    return true;
}

}  // namespace ui
