#pragma once

#include <optional>
#include <string>

#include <boost/filesystem/path.hpp>

namespace platform {

// Small operating-system services of the setup steps.
// Threads: stateless; callable from any thread.
class Kernel {
public:
    virtual ~Kernel() = default;

    // Full path of the running executable; nullopt when it does not fit the platform's path limit.
    virtual std::optional<std::string> ExecutablePath() const = 0;

    // The model with every '%' replaced by a lowercase hexadecimal digit from the system's
    // cryptographic random source. Throws boost::filesystem::filesystem_error when the source
    // fails.
    virtual boost::filesystem::path UniquePath(const boost::filesystem::path& model) const = 0;
};

}  // namespace platform
