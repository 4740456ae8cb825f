#include "packages/package_progress.h"

namespace platform {

int UiTarget::Send(std::uint32_t messageType, const std::string& text) const {
    const std::uint32_t kindBit = 1u << (messageType >> 24);
    if (handler == nullptr || (filter & kindBit) == 0) return IDOK;
    return handler(context, messageType, text.c_str());
}

namespace {

std::uint64_t UnitsPerTick(std::uint64_t totalUnits) {
    const std::uint64_t perTick =
        (totalUnits + ProgressReporter::kMaxTicks - 1) / ProgressReporter::kMaxTicks;
    return perTick == 0 ? 1 : perTick;
}

}  // namespace

ProgressReporter::ProgressReporter(const UiTarget& ui, std::uint64_t totalUnits)
    : m_ui(ui),
      m_unitsPerTick(UnitsPerTick(totalUnits)),
      m_totalTicks((totalUnits + m_unitsPerTick - 1) / m_unitsPerTick) {}

bool ProgressReporter::Reset() {
    // Forward, with the actions running now rather than being scheduled.
    const std::string reset = "1: 0 2: " + std::to_string(m_totalTicks) + " 3: 0 4: 0";
    if (m_ui.Send(INSTALLMESSAGE_PROGRESS, reset) == IDCANCEL) return false;
    // The bar moves by the reports alone, not by each action's data.
    return m_ui.Send(INSTALLMESSAGE_PROGRESS, "1: 1 2: 0 3: 0") != IDCANCEL;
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
    return m_ui.Send(INSTALLMESSAGE_PROGRESS, "1: 2 2: " + std::to_string(ticks)) != IDCANCEL;
}

}  // namespace platform
