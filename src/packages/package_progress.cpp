#include "packages/package_progress.h"

#include <algorithm>

namespace packages {

namespace {

std::uint64_t UnitsPerTick(std::uint64_t totalUnits) {
    const std::uint64_t perTick =
        (totalUnits + ProgressReporter::kMaxTicks - 1) / ProgressReporter::kMaxTicks;
    return perTick == 0 ? 1 : perTick;
}

}  // namespace

ProgressReporter::ProgressReporter(platform::InstallObserver& observer, std::uint64_t totalUnits)
    : m_observer(observer),
      m_unitsPerTick(UnitsPerTick(totalUnits)),
      m_totalTicks((totalUnits + m_unitsPerTick - 1) / m_unitsPerTick) {}

bool ProgressReporter::Reset() {
    // Forward, with the actions running now rather than being scheduled.
    if (!m_observer.PhaseBegins(static_cast<std::int32_t>(m_totalTicks), false, false))
        return false;
    // The bar moves by the advances alone, not by a step per action; the observer still gets its
    // say before the first of them.
    return m_observer.KeepGoing();
}

bool ProgressReporter::Advance(std::uint64_t units) {
    m_unitsDone += units;
    const std::uint64_t ticks = std::min(m_unitsDone / m_unitsPerTick, m_totalTicks);
    return Report(ticks - m_ticksReported);
}

bool ProgressReporter::Finish() {
    return Report(m_totalTicks - m_ticksReported);
}

bool ProgressReporter::Report(std::uint64_t ticks) {
    if (ticks == 0) return true;
    m_ticksReported += ticks;
    return m_observer.Advanced(static_cast<std::int32_t>(ticks));
}

}  // namespace packages
