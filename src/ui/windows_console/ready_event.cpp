#include "ui/ready_event.h"

#include <windows.h>

#include <system_error>

namespace ui {

namespace {

// Reset by hand, not by a wait: the waiter's wait only looks, and Lower says when it has taken
// what was ready.
HANDLE MakeEvent() {
    const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                "CreateEvent");
    }
    return event;
}

}  // namespace

ReadyEvent::ReadyEvent() : m_handle(MakeEvent()) {}

ReadyEvent::~ReadyEvent() {
    CloseHandle(m_handle);
}

void ReadyEvent::Raise() const {
    SetEvent(m_handle);
}

void ReadyEvent::Lower() const {
    ResetEvent(m_handle);
}

}  // namespace ui
