#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The machine's settings for the setup, from setup.conf: lines of Name=value, blank lines, and
// lines that begin with '#'; lines end with LF, CR LF or CR, and a UTF-8 byte order mark may begin
// the file. A name the setup does not know is an error, not something to skip:
// a misspelt setting would otherwise be silently left at its default.
struct SetupConfiguration {
    // Packages without a publisher's signature are installed (with a warning) instead of refused.
    bool allowUnsignedPackages = false;
    // Seconds a portal request or download may receive nothing before it fails; unset: the
    // front-end's default (a limit for runs nobody watches, none for the wizard).
    std::optional<std::uint32_t> transferStallSeconds;
};

// The bounds of TransferStallSeconds: a second at least, a day at most.
inline constexpr std::uint32_t kMinTransferStallSeconds = 1;
inline constexpr std::uint32_t kMaxTransferStallSeconds = 86400;

// A few settings fit in far less; anything larger is not this file.
inline constexpr std::size_t kMaxSetupConfigurationBytes = 64 * 1024;

// The settings in the file at path; the defaults when there is no file. nullopt when a file is
// there but cannot be read (a FIFO, a folder, a link to nothing, larger than the cap) or holds
// something else, and error then names the file, and the line
// where there is one, and says what is wrong.
std::optional<SetupConfiguration> ReadSetupConfiguration(const std::string& path,
                                                         std::string& error);

// The same for the text of such a file; error then begins with the line.
std::optional<SetupConfiguration> ParseSetupConfiguration(const std::string& text,
                                                          std::string& error);

}  // namespace platform
