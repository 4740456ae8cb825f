#pragma once

#include <cstdint>

#include "engine/run_outcome.h"
#include "engine/step_result.h"

namespace engine {

// What a step of a run returns: its code, and which layer's codes that is (the same number means
// different things in each). Any code but step_result::Ok ends the run.
struct StepCode {
    std::int32_t code = step_result::Ok;
    CodeSource source = CodeSource::None;

    bool Succeeded() const { return code == step_result::Ok; }
};

}  // namespace engine
