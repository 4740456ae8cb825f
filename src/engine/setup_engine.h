#pragma once

#include <cstdint>
#include <memory>

#include "engine/background_run.h"
#include "engine/run_context.h"
#include "engine/run_outcome.h"
#include "engine/stall_limit.h"
#include "engine/step_code.h"
#include "platform/message_target.h"
#include "platform/platform.h"

namespace engine {

// The installation workflow: runs its steps (each in its own unit, sharing the run's context) in a
// fixed order on one background task, stops at the first step that fails, and always ends with the
// clean-up step, whose last act is WM_SETUP_FINISHED. Threads: constructed, started, cancelled and
// destroyed on the user-interface thread; every step runs on the background task (BackgroundRun).
// The two share only the run's stop flag and page, the log and the outcome.
class SetupEngine {
public:
    // attendance decides, with setup.conf, how long a transfer may receive nothing. A plan logs to
    // kPlanLogFileName, so it never overwrites the log of a run.
    SetupEngine(std::shared_ptr<platform::MessageTarget> page, platform::Platform platform,
                Attendance attendance = Attendance::Watched, SetupMode mode = SetupMode::Install);
    ~SetupEngine();

    SetupEngine(const SetupEngine&) = delete;
    SetupEngine& operator=(const SetupEngine&) = delete;

    // Launches the run on its background task. Call once. Without a log file (init_logging could
    // open none) the run does not start: the page gets why and WM_SETUP_FINISHED at once.
    void Start();
    // Asks the run to stop at the next point that polls the stop flag. Always true.
    bool Cancel();
    // What the run came to; complete once WM_SETUP_FINISHED has been posted, empty before.
    // Threads: any.
    RunOutcome Outcome() const;

private:
    using Step = StepCode (*)(RunContext&);

    void Run();
    void KeepRefusal();
    bool RunSteps();
    StepCode RunOneStep(const char* name, Step step);
    void KeepOutcome(RunStep step, CodeSource source, std::int32_t code, bool cancelled);

    RunContext m_run;
    BackgroundRun<RunOutcome> m_background;
};

}  // namespace engine
