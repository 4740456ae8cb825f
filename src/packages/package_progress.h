#pragma once

#include <cstdint>

#include "platform/package_installer_service.h"

namespace packages {

// Turns work done into the observer's progress calls: a phase announcing the total, then advances
// that add up to exactly that total. Units become ticks of at most kMaxTicks in all, so the
// numbers fit the 32-bit counts the observer takes.
// Threads: one thread, the installing one. Borrows the observer.
class ProgressReporter {
public:
    static constexpr std::uint64_t kMaxTicks = std::uint64_t{1} << 30;

    ProgressReporter(platform::InstallObserver& observer, std::uint64_t totalUnits);

    // Each is false once the observer has asked to stop.
    bool Reset();
    bool Advance(std::uint64_t units);
    // Reports whatever is left of the total.
    bool Finish();

private:
    bool Report(std::uint64_t ticks);

    platform::InstallObserver& m_observer;
    const std::uint64_t m_unitsPerTick;
    const std::uint64_t m_totalTicks;
    std::uint64_t m_unitsDone = 0;
    std::uint64_t m_ticksReported = 0;
};

}  // namespace packages
