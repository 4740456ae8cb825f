#pragma once

#include "platform/kernel.h"

namespace platform {

// The module's own file name, the system's preferred random generator and the Administrators
// group of the process's token.
class WindowsKernel : public Kernel {
public:
    std::optional<std::string> ExecutablePath() const override;
    boost::filesystem::path UniquePath(const boost::filesystem::path& model) const override;
    bool IsAdministrator() const override;
};

}  // namespace platform
