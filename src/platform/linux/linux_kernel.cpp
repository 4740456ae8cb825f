#include "platform/linux/linux_kernel.h"

#include <unistd.h>
#include <climits>

#include <boost/filesystem/operations.hpp>

namespace platform {

std::optional<std::string> LinuxKernel::ExecutablePath() const {
    char buffer[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    // A full buffer means the path may have been cut, like a module path that fills its buffer.
    if (length <= 0 || length >= static_cast<ssize_t>(sizeof buffer)) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(length));
}

boost::filesystem::path LinuxKernel::UniquePath(const boost::filesystem::path& model) const {
    return boost::filesystem::unique_path(model);
}

}  // namespace platform
