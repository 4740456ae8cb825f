#pragma once

#include <cstdint>
#include <string>

#include "platform/installer_service.h"

namespace platform {

// Where the installer's messages go, as SetExternalUI last set it.
// Threads: copied onto the thread that installs; the handler is called on that thread.
struct UiTarget {
    InstallerUiHandlerFunction handler = nullptr;
    std::uint32_t filter = 0;
    void* context = nullptr;

    // The handler's answer; IDOK when nobody listens or the filter holds the message back.
    int Send(std::uint32_t messageType, const std::string& text) const;
};

// Turns work done into the installer's progress messages: a reset announcing the total, then
// reports that add up to exactly that total. Units become ticks of at most kMaxTicks in all, so the
// numbers fit the 32-bit fields handlers read them into.
// Threads: one thread, the installing one. Holds a copy of the target.
class ProgressReporter {
public:
    static constexpr std::uint64_t kMaxTicks = std::uint64_t{1} << 30;

    ProgressReporter(const UiTarget& ui, std::uint64_t totalUnits);

    // Each is false once the handler has answered IDCANCEL.
    bool Reset();
    bool Advance(std::uint64_t units);
    // Reports whatever is left of the total.
    bool Finish();

private:
    bool Report(std::uint64_t ticks);

    const UiTarget m_ui;
    const std::uint64_t m_unitsPerTick;
    const std::uint64_t m_totalTicks;
    std::uint64_t m_unitsDone = 0;
    std::uint64_t m_ticksReported = 0;
};

}  // namespace platform
