/*
 * Kernel queries on Linux: this program's path, read from /proc, and unique paths made from a
 * model.
 */
#pragma once

#include "platform/kernel.h"

namespace platform {

class LinuxKernel : public Kernel {
public:
    std::optional<std::string> ExecutablePath() const override;
    boost::filesystem::path UniquePath(const boost::filesystem::path& model) const override;
};

}  // namespace platform
