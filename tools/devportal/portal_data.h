#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace devportal {

enum class Endpoint { GetInfo, Time, HostConfiguration, GuestConfiguration, Files };
inline constexpr std::size_t kEndpointCount = 5;

enum class Fault {
    Html404,
    NotJson,
    Stall,
    ObjectForString,
    HttpEndpoints,
    HostOnly,
    GuestOnly,
    NumericTimestamp,
    StringTimestamp,
    Error403,
    ErrorCodeStringZero,
    ErrorCodeNotInteger,
    MissingMsi,
    MissingMst,
    MissingKey,
    Chunked,
    Redirect,
    RedirectHttp,
    DeepNesting,
    Oversized,
    DropAfter,
    NoRanges,
    NoValidators,
    NewValidator,
};

// Cuts the connection of a file answer after `bytes` of its body, for the first `times` answers
// of one reading of the data file.
struct DropAfter {
    std::uint64_t bytes = 0;
    std::int64_t times = 1;
    // How many cuts are still to come; shared by the answers of one reading.
    std::shared_ptr<std::atomic<std::int64_t>> left;
};

struct HostEntry {
    std::string enrollmentKey;
    std::string msiLocation;
    std::string mstLocation;
};

struct GuestEntry {
    std::string msiLocation;
    std::string mstLocation;
};

// One reading of the data file, with every relative location already made absolute.
struct PortalData {
    std::string baseUrl;  // never ends in '/'
    std::string portalUrl;
    std::optional<std::filesystem::path> files;
    std::int64_t timeToleranceSeconds = 300;
    std::int64_t clockOffsetSeconds = 0;
    std::map<std::string, HostEntry> hosts;  // by configuration code
    std::optional<GuestEntry> guest;
    std::array<std::set<Fault>, kEndpointCount> faults;
    std::optional<DropAfter> dropAfter;  // with Fault::DropAfter of Files

    bool Has(Endpoint endpoint, Fault fault) const {
        return faults[static_cast<std::size_t>(endpoint)].count(fault) != 0;
    }
};

// A data file that cannot be used; what() names the member at fault.
class DataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// defaultBaseUrl stands in for a missing base_url; a relative "files" folder is taken from folder.
PortalData ParsePortalData(std::string_view text, const std::string& defaultBaseUrl,
                           const std::filesystem::path& folder);

// The data file, read again whenever it was replaced or changed since the last reading, so a test
// can switch faults between the requests of a running portal.
// Threads: Current may be called from any thread.
class DataSource {
public:
    // Reads the file once; throws DataError when it cannot be used.
    DataSource(std::filesystem::path file, std::string defaultBaseUrl);

    // The data as the file says now, or null with error set when the file cannot be used.
    std::shared_ptr<const PortalData> Current(std::string& error);

private:
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
        bool operator==(const Stamp& other) const;
    };
    std::optional<Stamp> StampOf(std::string& error) const;
    std::shared_ptr<const PortalData> Read(std::string& error) const;

    const std::filesystem::path m_file;
    const std::string m_defaultBaseUrl;
    std::mutex m_mutex;
    Stamp m_stamp;
    std::shared_ptr<const PortalData> m_data;
    std::string m_error;
};

}  // namespace devportal
