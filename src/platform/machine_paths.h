#pragma once

#include <string>

namespace platform {

// The places the setup keeps machine-wide, which each platform puts where its administrators look
// for them. Each call answers anew, so a place follows what it is made from (on Linux, the
// platform root a test sets) at the moment it is asked.
// Threads: stateless; callable from any thread.
class MachinePaths {
public:
    virtual ~MachinePaths() = default;

    // Where a run's log goes when the current directory cannot take it.
    virtual std::string LogFolder() const = 0;

    // The setup's settings (setup_configuration.h).
    virtual std::string ConfigurationFile() const = 0;

    // The publishers trusted for packages (publishers_file.h).
    virtual std::string TrustedPublishersFile() const = 0;

    // The package installer's product records and lock, and the record of the side each product
    // the setup installed belongs to.
    virtual std::string InstallerStateFolder() const = 0;
};

}  // namespace platform
