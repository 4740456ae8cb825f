#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/filesystem/path.hpp>

#include "platform/linux/linux_kernel.h"
#include "platform/platform.h"

// The machine's kernel with an answer replaced where the machine cannot be made to give it.
class KernelWith : public platform::LinuxKernel {
public:
    std::function<std::optional<std::string>()> executablePath;
    std::function<boost::filesystem::path(const boost::filesystem::path&)> uniquePath;

    std::optional<std::string> ExecutablePath() const override {
        return executablePath ? executablePath() : LinuxKernel::ExecutablePath();
    }
    boost::filesystem::path UniquePath(const boost::filesystem::path& model) const override {
        return uniquePath ? uniquePath(model) : LinuxKernel::UniquePath(model);
    }
};

// The machine's services with this kernel in place of its own.
inline platform::Platform PlatformWith(std::shared_ptr<const platform::Kernel> kernel) {
    platform::Platform services = platform::LinuxPlatform();
    services.kernel = std::move(kernel);
    return services;
}
