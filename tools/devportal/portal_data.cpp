/*
 * Turns the JSON data file into a PortalData and keeps a current reading of it for the server's
 * threads. Parsing is strict: unknown members are refused, every type is checked, locations
 * starting with '/' are placed on base_url, and each fault name is checked against the kFaultNames
 * table for the endpoints that allow it and for its exclusion group. Every error is thrown as
 * DataError, prefixed with the path of the member at fault. DataSource stats the file on each
 * Current call and parses it again only when the file's identity, size or modification time
 * changed. It hands out the same shared reading until then, so a request in progress keeps the
 * reading it started with.
 */
#include "portal_data.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "portal/request_signer.h"

using namespace portal;

namespace devportal {
namespace {

using Json = nlohmann::json;

// One bit per Endpoint, by enumerator value (GetInfo 0 … Files 4). So kHostEndpoints is 4,
// kConfigurationEndpoints 12, kJsonEndpoints 15 and kEveryEndpoint 31.
constexpr unsigned kHostEndpoints = 1u << static_cast<unsigned>(Endpoint::HostConfiguration);
constexpr unsigned kConfigurationEndpoints =
    kHostEndpoints | 1u << static_cast<unsigned>(Endpoint::GuestConfiguration);
constexpr unsigned kJsonEndpoints = kConfigurationEndpoints |
                                    1u << static_cast<unsigned>(Endpoint::GetInfo) |
                                    1u << static_cast<unsigned>(Endpoint::Time);
constexpr unsigned kEveryEndpoint = kJsonEndpoints | 1u << static_cast<unsigned>(Endpoint::Files);

struct FaultName {
    const char* name;
    Fault fault;
    unsigned endpoints;  // bit per Endpoint
    // Faults() refuses two different names with the same non-zero group on one endpoint. Group 0
    // means the fault may be combined freely.
    int group;           // at most one fault of a non-zero group per endpoint
};

// Group ids only need to be distinct and non-zero.
constexpr int kWholeAnswer = 1;
constexpr int kKindFilter = 2;
constexpr int kTimestampType = 3;
constexpr int kErrorCode = 4;
constexpr int kRedirect = 5;
constexpr int kValidators = 6;

// The order of this table is the order in which allowed names are listed in the "unknown fault"
// error message.
constexpr FaultName kFaultNames[] = {
    {"html_404", Fault::Html404, kEveryEndpoint, kWholeAnswer},
    {"not_json", Fault::NotJson, kJsonEndpoints, kWholeAnswer},
    {"stall", Fault::Stall, kEveryEndpoint, kWholeAnswer},
    {"object_for_string", Fault::ObjectForString, 1u << static_cast<unsigned>(Endpoint::GetInfo),
     0},
    {"http_endpoints", Fault::HttpEndpoints, 1u << static_cast<unsigned>(Endpoint::GetInfo), 0},
    {"host_only", Fault::HostOnly, 1u << static_cast<unsigned>(Endpoint::GetInfo), kKindFilter},
    {"guest_only", Fault::GuestOnly, 1u << static_cast<unsigned>(Endpoint::GetInfo), kKindFilter},
    {"numeric_timestamp", Fault::NumericTimestamp, 1u << static_cast<unsigned>(Endpoint::Time),
     kTimestampType},
    {"string_timestamp", Fault::StringTimestamp, 1u << static_cast<unsigned>(Endpoint::Time),
     kTimestampType},
    {"error_403", Fault::Error403, kConfigurationEndpoints, kErrorCode},
    {"error_code_string_zero", Fault::ErrorCodeStringZero, kConfigurationEndpoints, kErrorCode},
    {"error_code_not_integer", Fault::ErrorCodeNotInteger, kConfigurationEndpoints, kErrorCode},
    {"missing_msi", Fault::MissingMsi, kConfigurationEndpoints, 0},
    {"missing_mst", Fault::MissingMst, kConfigurationEndpoints, 0},
    {"missing_key", Fault::MissingKey, kHostEndpoints, 0},
    {"chunked", Fault::Chunked, 1u << static_cast<unsigned>(Endpoint::Files), 0},
    {"redirect", Fault::Redirect, 1u << static_cast<unsigned>(Endpoint::Files), kRedirect},
    {"redirect_http", Fault::RedirectHttp, 1u << static_cast<unsigned>(Endpoint::Files), kRedirect},
    {"deep_nesting", Fault::DeepNesting, kJsonEndpoints, 0},
    {"oversized", Fault::Oversized, kJsonEndpoints, 0},
    {"drop_after", Fault::DropAfter, 1u << static_cast<unsigned>(Endpoint::Files), 0},
    {"no_ranges", Fault::NoRanges, 1u << static_cast<unsigned>(Endpoint::Files), 0},
    {"no_validators", Fault::NoValidators, 1u << static_cast<unsigned>(Endpoint::Files),
     kValidators},
    {"new_validator", Fault::NewValidator, 1u << static_cast<unsigned>(Endpoint::Files),
     kValidators},
};

// The keys accepted under "faults"; any other key is refused by name.
constexpr std::pair<const char*, Endpoint> kEndpointNames[] = {
    {"getInfo", Endpoint::GetInfo},
    {"time", Endpoint::Time},
    {"host_configuration", Endpoint::HostConfiguration},
    {"guest_configuration", Endpoint::GuestConfiguration},
    {"files", Endpoint::Files},
};

// For example, Fail("hosts[0]", "missing \"enrollment_key\"") throws "hosts[0]: missing
// \"enrollment_key\"".
[[noreturn]] void Fail(const std::string& where, const std::string& what) {
    throw DataError(where + ": " + what);
}

// Checks only that the value is an object with no unlisted member; it requires none of the listed
// members to be present.
void OnlyMembers(const Json& object, const std::string& where,
                 std::initializer_list<const char*> allowed) {
    if (!object.is_object()) Fail(where, "must be an object");
    for (const auto& item : object.items()) {
        bool known = false;
        for (const char* name : allowed) known = known || item.key() == name;
        if (!known) Fail(where, "unknown member \"" + item.key() + "\"");
    }
}

// The member is required. A wrong type is reported with the member's path, as in
// "guest.MSI_location: must be a string".
std::string String(const Json& object, const char* name, const std::string& where) {
    const auto found = object.find(name);
    if (found == object.end()) Fail(where, std::string("missing \"") + name + "\"");
    if (!found->is_string()) Fail(where + "." + name, "must be a string");
    return found->get<std::string>();
}

// An absent member gives fallback. A float such as 300.0 is refused. The error names only the
// member itself, not its enclosing path, so a bad drop_after count reads "bytes: must be an
// integer".
std::int64_t Integer(const Json& object, const char* name, std::int64_t fallback) {
    const auto found = object.find(name);
    if (found == object.end()) return fallback;
    if (!found->is_number_integer()) Fail(name, "must be an integer");
    return found->get<std::int64_t>();
}

// A location that starts with '/' is taken on the portal itself, so a data file can be written
// before the portal's address is known.
std::string Absolute(std::string location, const std::string& baseUrl) {
    return !location.empty() && location.front() == '/' ? baseUrl + location : location;
}

// {"drop_after": {"bytes": N, "times": K}}, times 1 unless given.
DropAfter ParseDropAfter(const Json& fault, const std::string& where) {
    OnlyMembers(fault, where, {"drop_after"});
    // at() cannot throw here, because Faults calls this only for an object that contains
    // "drop_after".
    const Json& drop = fault.at("drop_after");
    OnlyMembers(drop, where + ".drop_after", {"bytes", "times"});
    // Checked explicitly because Integer would otherwise fall back to 0 and quietly accept a
    // missing count.
    if (!drop.contains("bytes")) Fail(where + ".drop_after", "missing \"bytes\"");
    DropAfter parsed;
    const std::int64_t bytes = Integer(drop, "bytes", 0);
    parsed.times = Integer(drop, "times", 1);
    if (bytes < 0) Fail(where + ".drop_after.bytes", "must not be negative");
    if (parsed.times < 1) Fail(where + ".drop_after.times", "must be 1 or more");
    parsed.bytes = static_cast<std::uint64_t>(bytes);
    // A fresh counter for every parse: writing the data file anew resets the remaining cuts to
    // times. Copies of this DropAfter share the one atomic counter.
    parsed.left = std::make_shared<std::atomic<std::int64_t>>(parsed.times);
    return parsed;
}

// Works in two passes. First it normalises a single value or a list into names, recording a
// drop_after object in the out-parameter. Then it looks each name up for this endpoint and
// enforces the exclusion groups.
std::set<Fault> Faults(const Json& value, Endpoint endpoint, const std::string& where,
                       std::optional<DropAfter>& dropAfter) {
    std::vector<std::string> names;
    const auto take = [&](const Json& fault) {
        // A bare "drop_after" is refused because it carries no byte count; only the object form
        // supplies one.
        if (fault.is_string() && fault.get<std::string>() == "drop_after") {
            Fail(where,
                 "drop_after takes its byte count: {\"drop_after\": {\"bytes\": N, \"times\": K}}");
        } else if (fault.is_string()) {
            names.push_back(fault.get<std::string>());
        } else if (fault.is_object() && fault.contains("drop_after")) {
            dropAfter = ParseDropAfter(fault, where);
            // The name is still pushed so that the lookup below refuses drop_after on endpoints
            // other than files.
            names.push_back("drop_after");
        } else {
            Fail(where, "must be a fault name or a list of them");
        }
    };
    if (value.is_array()) {
        for (const Json& fault : value) take(fault);
    } else {
        take(value);
    }
    std::set<Fault> faults;
    std::map<int, std::string> groups;
    for (const std::string& name : names) {
        const FaultName* found = nullptr;
        std::string usable;
        for (const FaultName& candidate : kFaultNames) {
            // The endpoint selects its bit in the mask: Time (1) against kJsonEndpoints (15,
            // binary 1111) gives 1, so the fault is allowed there.
            const bool allowed = (candidate.endpoints >> static_cast<unsigned>(endpoint)) & 1u;
            // Collects every fault allowed on this endpoint, only to make the error message
            // useful.
            if (allowed) usable += std::string(usable.empty() ? "" : ", ") + candidate.name;
            if (allowed && name == candidate.name) found = &candidate;
        }
        if (found == nullptr)
            Fail(where, "unknown fault \"" + name + "\" (known here: " + usable + ")");
        if (found->group != 0) {
            // The first name seen claims its group. Repeating the same name is accepted (the set
            // below collapses it); a different name in the same group is refused.
            const auto [other, inserted] = groups.emplace(found->group, name);
            if (!inserted && other->second != name) {
                Fail(where, "\"" + other->second + "\" and \"" + name + "\" exclude each other");
            }
        }
        faults.insert(found->fault);
    }
    return faults;
}

}  // namespace

// Members are read in a fixed order because later ones depend on earlier ones: base_url is settled
// and trimmed before any location or portal_url is made absolute against it.
PortalData ParsePortalData(std::string_view text, const std::string& defaultBaseUrl,
                           const std::filesystem::path& folder) {
    Json root;
    try {
        root = Json::parse(text);
    } catch (const Json::parse_error& error) {
        throw DataError(std::string("not JSON: ") + error.what());
    }
    OnlyMembers(root, "data file",
                {"base_url", "portal_url", "files", "time_tolerance_seconds",
                 "clock_offset_seconds", "hosts", "guest", "faults"});

    PortalData data;
    data.baseUrl =
        root.contains("base_url") ? String(root, "base_url", "data file") : defaultBaseUrl;
    // rfind(prefix, 0) != 0 is a prefix test: it is true when the URL does not start with that
    // scheme.
    if (data.baseUrl.rfind("https://", 0) != 0 && data.baseUrl.rfind("http://", 0) != 0) {
        Fail("base_url", "must start with https:// or http://");
    }
    while (!data.baseUrl.empty() && data.baseUrl.back() == '/') data.baseUrl.pop_back();
    data.portalUrl =
        Absolute(root.contains("portal_url") ? String(root, "portal_url", "data file") : "/portal/",
                 data.baseUrl);
    if (root.contains("files")) {
        std::filesystem::path files = String(root, "files", "data file");
        // A relative folder is taken from the data file's own folder: "packages" beside
        // /t/portal.json becomes /t/packages. Without a "files" member, data.files stays empty.
        data.files = files.is_absolute() ? files : folder / files;
    }
    // The default, 300, matches PortalData's own default. The clock offset below may be negative.
    data.timeToleranceSeconds = Integer(root, "time_tolerance_seconds", 300);
    if (data.timeToleranceSeconds < 0) Fail("time_tolerance_seconds", "must not be negative");
    data.clockOffsetSeconds = Integer(root, "clock_offset_seconds", 0);

    if (root.contains("hosts")) {
        const Json& hosts = root["hosts"];
        if (!hosts.is_object()) Fail("hosts", "must be an object of configuration codes");
        std::size_t index = 0;
        for (const auto& [code, entry] : hosts.items()) {
            // The code is the signing key's source: name the entry by position, never by code.
            const std::string where = "hosts[" + std::to_string(index++) + "]";
            // A code is accepted only if it yields a valid request signer, so a bad code fails at
            // load time instead of on the first request.
            if (!RequestSigner(code.c_str()).IsValid()) {
                Fail(where, "the code gives no valid request signer");
            }
            OnlyMembers(entry, where, {"enrollment_key", "MSI_location", "MST_location"});
            data.hosts[code] =
                HostEntry{String(entry, "enrollment_key", where),
                          Absolute(String(entry, "MSI_location", where), data.baseUrl),
                          Absolute(String(entry, "MST_location", where), data.baseUrl)};
        }
    }
    if (root.contains("guest")) {
        const Json& guest = root["guest"];
        OnlyMembers(guest, "guest", {"MSI_location", "MST_location"});
        data.guest = GuestEntry{Absolute(String(guest, "MSI_location", "guest"), data.baseUrl),
                                Absolute(String(guest, "MST_location", "guest"), data.baseUrl)};
    }
    if (root.contains("faults")) {
        const Json& faults = root["faults"];
        if (!faults.is_object()) Fail("faults", "must be an object");
        for (const auto& [name, value] : faults.items()) {
            std::optional<Endpoint> endpoint;
            for (const auto& [known, which] : kEndpointNames) {
                if (name == known) endpoint = which;
            }
            if (!endpoint) Fail("faults", "unknown endpoint \"" + name + "\"");
            // All endpoints write to the one data.dropAfter, but only files allows drop_after, so
            // only that entry can set it.
            data.faults[static_cast<std::size_t>(*endpoint)] =
                Faults(value, *endpoint, "faults." + name, data.dropAfter);
        }
    }
    return data;
}

// The nanoseconds are compared as well, so two writes within the same second still count as a
// change.
bool DataSource::Stamp::operator==(const Stamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

// The stamp is taken before the content is read. If the file changes in between, the stored stamp
// is the older one, so the next Current call sees a difference and reads the file again. *stamp is
// only dereferenced once m_data is set, which requires the stamp to have been read.
DataSource::DataSource(std::filesystem::path file, std::string defaultBaseUrl)
    : m_file(std::move(file)), m_defaultBaseUrl(std::move(defaultBaseUrl)) {
    std::string error;
    const auto stamp = StampOf(error);
    if (stamp) m_data = Read(error);
    if (!m_data) throw DataError(error);
    m_stamp = *stamp;
}

// stat follows symbolic links. Replacing the file by rename changes the inode, so the change is
// noticed even when the size and modification time stay the same.
std::optional<DataSource::Stamp> DataSource::StampOf(std::string& error) const {
    struct stat status {};
    if (::stat(m_file.c_str(), &status) != 0) {
        error = "cannot read " + m_file.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return Stamp{status.st_dev, status.st_ino, status.st_size, status.st_mtim};
}

std::shared_ptr<const PortalData> DataSource::Read(std::string& error) const {
    std::ifstream file(m_file, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    // A failure to open sets failbit on file. An empty but readable file passes this check and is
    // then refused by the JSON parser.
    if (!file) {
        error = "cannot read " + m_file.string();
        return nullptr;
    }
    try {
        return std::make_shared<const PortalData>(
            ParsePortalData(text.str(), m_defaultBaseUrl, m_file.parent_path()));
    } catch (const DataError& failure) {
        error = m_file.string() + ": " + failure.what();
        return nullptr;
    }
}

// The lock serialises stat and reparse, so concurrent requests never parse the same change twice.
// A failed stat returns null but keeps m_stamp and m_data, so if the file reappears unchanged the
// old reading is served again.
std::shared_ptr<const PortalData> DataSource::Current(std::string& error) {
    const std::lock_guard lock(m_mutex);
    const auto stamp = StampOf(error);
    if (!stamp) return nullptr;
    if (!(*stamp == m_stamp)) {
        // The stamp is stored even when the read fails. A broken file is then parsed only once,
        // and every request gets the same stored m_error until the file changes again.
        m_stamp = *stamp;
        m_data = Read(m_error);
    }
    // error is written only when there is no usable reading. A successful call leaves the caller's
    // string untouched.
    if (!m_data) error = m_error;
    return m_data;
}

}  // namespace devportal
