/*
 * Polls every descriptor for input at once; true only when poll reports a ready one before limit
 * ends.
 */
#include "ui/wait_handle.h"

#include <poll.h>

#include <vector>

namespace ui {

bool WaitForAny(std::initializer_list<WaitHandle> handles, std::chrono::milliseconds limit) {
    std::vector<pollfd> fds;
    for (const WaitHandle fd : handles) fds.push_back({fd, POLLIN, 0});
    return poll(fds.data(), fds.size(), static_cast<int>(limit.count())) > 0;
}

}  // namespace ui
