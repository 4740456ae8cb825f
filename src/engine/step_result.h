#pragma once

#include <cstdint>

namespace engine {

// Step results of the engine's own. A step returns 0 on success and any other value ends the run;
// most steps pass the code of the layer they wrap through unchanged, and the run's outcome says
// which layer that was (CodeSource), so these may share numbers with other layers' codes.
namespace step_result {
inline constexpr std::int32_t Ok = 0;
inline constexpr std::int32_t ExecutablePathTooLong = -1;
inline constexpr std::int32_t WorkFolderNotCreated = -2;
// The last step knows no side to finish for.
inline constexpr std::int32_t UnknownKind = -3;
// The log could be written nowhere, so the run did not start.
inline constexpr std::int32_t LogNotWritten = -4;
// A step left by an exception instead of a code.
inline constexpr std::int32_t StepThrew = -101;
}  // namespace step_result

}  // namespace engine
