#pragma once

namespace platform {

// The errno value nearest to a Windows error code (GetLastError's), for callers that say what
// failed with strerror as they do on Linux. EIO for anything without a near one.
int ErrnoOf(unsigned long windowsError);

}  // namespace platform
