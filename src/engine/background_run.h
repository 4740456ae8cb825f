#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "platform/message_target.h"

namespace engine {

// What each run of the engine has around its own work: it begins only with a log file, works on a
// task of its own, hears Cancel through the run's stop flag, keeps what it came to under a lock and
// is waited for before it goes. The work's own last act is WM_SETUP_FINISHED; a run that cannot
// begin posts it here instead, so the page always learns that the run is over, and the outcome is
// complete once it has been posted.
// Threads: constructed, started, cancelled, waited for and destroyed on the user-interface thread;
// the work runs on the task. The two share the stop flag, the page, the log and the outcome.
// Defined for the engine's two runs only: RunOutcome and RemovalOutcome.
template <typename Outcome>
class BackgroundRun {
public:
    // What the log and the page say of a run that cannot begin.
    struct Refusals {
        const char* withoutLog;
        const char* withoutTask;
    };

    // stop is the run's own flag, which its work polls; it must outlive this.
    BackgroundRun(std::shared_ptr<platform::MessageTarget> page, std::atomic<bool>& stop,
                  Refusals refusals);
    ~BackgroundRun();

    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    // Launches work on the task. Call once. Without a log file work does not begin: the page gets
    // why, refused runs (to keep the outcome of a refusal), then WM_SETUP_FINISHED follows at once.
    void Start(std::function<void()> work, const std::function<void()>& refused = {});
    // Asks the work to stop at the next point that polls the stop flag; only the first ask since
    // the flag was last clear says "Cancelling..." on the page.
    void Cancel();
    // Returns once the work has. The owner calls it first as it goes, since its work reads the
    // owner's members until it returns.
    void Wait();

    // Threads: any.
    void Keep(Outcome outcome);
    void Change(const std::function<void(Outcome&)>& change);
    // Complete once WM_SETUP_FINISHED has been posted; as default-constructed before.
    Outcome Kept() const;

private:
    void Refuse(const char* why, const std::function<void()>& refused = {});

    const std::shared_ptr<platform::MessageTarget> m_page;
    std::atomic<bool>& m_stop;
    const Refusals m_refusals;
    std::future<void> m_task;
    mutable std::mutex m_outcomeMutex;
    Outcome m_outcome;  // under m_outcomeMutex
};

}  // namespace engine
