#include "engine/background_run.h"

#include <utility>

#include "engine/page_messages.h"
#include "engine/removal_run.h"
#include "engine/run_outcome.h"
#include "logging/global_logger.h"
#include "logging/init_logging.h"

namespace engine {

template <typename Outcome>
BackgroundRun<Outcome>::BackgroundRun(std::shared_ptr<platform::MessageTarget> page,
                                      std::atomic<bool>& stop, Refusals refusals)
    : m_page(std::move(page)), m_stop(stop), m_refusals(refusals) {}

template <typename Outcome>
BackgroundRun<Outcome>::~BackgroundRun() {
    Wait();
}

template <typename Outcome>
void BackgroundRun<Outcome>::Start(std::function<void()> work,
                                   const std::function<void()>& refused) {
    if (m_task.valid()) return;
    // Nothing has changed yet, and nothing will: what a run did would be known to nobody.
    if (!logging::LogFileOpen()) {
        Refuse(m_refusals.withoutLog, refused);
        return;
    }
    try {
        m_task = std::async(std::launch::async, std::move(work));
    } catch (...) {
        // Nothing ran, so there is nothing to clean up; the page still needs its end-of-run
        // message, or the wizard could never be closed.
        Refuse(m_refusals.withoutTask);
    }
}

template <typename Outcome>
void BackgroundRun<Outcome>::Refuse(const char* why, const std::function<void()>& refused) {
    SETUP_LOG(logging::file_and_window) << why;
    if (refused) refused();
    PostValues(*m_page, WM_SETUP_FINISHED, 0, 0);
}

// Said before the flag is set, so that the page shows it ahead of whatever the stop makes the work
// say.
template <typename Outcome>
void BackgroundRun<Outcome>::Cancel() {
    if (m_stop.load()) return;
    SETUP_LOG(logging::window_only) << "Cancelling...";
    m_stop.store(true);
}

template <typename Outcome>
void BackgroundRun<Outcome>::Wait() {
    if (m_task.valid()) m_task.wait();
}

template <typename Outcome>
void BackgroundRun<Outcome>::Keep(Outcome outcome) {
    const std::lock_guard lock(m_outcomeMutex);
    m_outcome = std::move(outcome);
}

template <typename Outcome>
void BackgroundRun<Outcome>::Change(const std::function<void(Outcome&)>& change) {
    const std::lock_guard lock(m_outcomeMutex);
    change(m_outcome);
}

template <typename Outcome>
Outcome BackgroundRun<Outcome>::Kept() const {
    const std::lock_guard lock(m_outcomeMutex);
    return m_outcome;
}

template class BackgroundRun<RunOutcome>;
template class BackgroundRun<RemovalOutcome>;

}  // namespace engine
