#pragma once

#include <cstdint>

#include "platform/https_client.h"

namespace engine {

struct RunContext;

// Progress of every portal request and download of a run, shown on the run's page; the run's stop
// ends a transfer. A member of the run, so that it lives as long as what transfers for the run.
// Threads: Progress runs on the transfer's thread (the run's task) while stop may be set from any.
class TransferProgress : public platform::TransferObserver {
public:
    explicit TransferProgress(const RunContext& run) : m_run(run) {}

    TransferProgress(const TransferProgress&) = delete;
    TransferProgress& operator=(const TransferProgress&) = delete;

    bool Progress(std::int64_t total, std::int64_t received) override;
    // Empties the bar for what comes next, whether the run is stopped or not.
    void Reset();

private:
    const RunContext& m_run;
};

}  // namespace engine
