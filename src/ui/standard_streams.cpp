#include "ui/standard_streams.h"

namespace ui {

// Nothing to change: a descriptor carries bytes as they are, and a terminal reads them by its own
// locale, which the setup leaves to whoever set it.
StandardStreams::StandardStreams() = default;

StandardStreams::~StandardStreams() = default;

}  // namespace ui
