#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "support/test_pki.h"

// The data file of a devportal (devportal --help has the whole format). A location that starts
// with "/" is taken on the portal's own base URL, so data can be written before the address is
// known.
struct PortalHost {
    std::string enrollmentKey;
    std::string msiLocation;
    std::string mstLocation;
};

struct PortalGuest {
    std::string msiLocation;
    std::string mstLocation;
};

// The files endpoint cuts its connection after so many bytes of an answer's body, so many times.
struct PortalDrop {
    std::uint64_t bytes = 0;
    int times = 1;
};

// Fault names per endpoint, e.g. faults.time = {"string_timestamp"}.
struct PortalFaults {
    std::vector<std::string> getInfo{};
    std::vector<std::string> time{};
    std::vector<std::string> hostConfiguration{};
    std::vector<std::string> guestConfiguration{};
    std::vector<std::string> files{};
    std::optional<PortalDrop> filesDropAfter{};
};

struct PortalData {
    std::string baseUrl{};                               // empty: the portal's own
    std::string portalUrl{};                             // empty: the portal's "/portal/"
    boost::filesystem::path files{};                     // empty: DevPortal::FilesFolder()
    std::optional<std::int64_t> timeToleranceSeconds{};  // unset: the portal's 300
    std::int64_t clockOffsetSeconds = 0;
    std::map<std::string, PortalHost> hosts{};  // by configuration code
    std::optional<PortalGuest> guest = PortalGuest{"/files/guest.msi", "/files/guest.mst"};
    PortalFaults faults{};

    std::string ToJson() const;
};

// One entry of the request log: the request line and the header lines as they came.
struct LoggedRequest {
    std::string requestLine;
    std::vector<std::string> headerLines;

    std::string Target() const;  // the request line's middle part
    // The value of the first header of that name (any case), without surrounding blanks.
    std::optional<std::string> Header(std::string_view name) const;
    std::vector<std::string> HeaderNames() const;  // as sent, in order
};

struct DevPortalOptions {
    std::uint16_t port = 443;
    LeafOptions leaf{};                  // the certificate the portal presents
    bool leafNamesPortalAddress = true;  // adds the portal's address to leaf.ipAddresses
    bool presentIssuer = true;           // false: the portal sends its certificate alone
    std::chrono::milliseconds startLimit{15000};
};

// A devportal process for one test, on a loopback address of its own (unique to this process),
// with a certificate from pki. It sets SSL_CERT_FILE to the PKI's root while it lives. Its files
// go to a folder of pki's. Ends the process when destroyed, and fails the test if the process
// did not stop cleanly. Create it on the test's own thread: the process ends with that thread.
// Throws std::runtime_error, with the portal's own words, when it cannot be started.
class DevPortal {
public:
    explicit DevPortal(TestPki& pki, PortalData data = {}, DevPortalOptions options = {});
    ~DevPortal();

    DevPortal(const DevPortal&) = delete;
    DevPortal& operator=(const DevPortal&) = delete;

    const std::string& Address() const { return m_address; }
    std::string BaseUrl() const;  // https://ADDRESS, with :PORT unless 443
    std::string Url(std::string_view path) const { return BaseUrl() + std::string(path); }
    const IssuedLeaf& Certificate() const { return m_leaf; }
    const boost::filesystem::path& Folder() const { return m_folder; }
    boost::filesystem::path FilesFolder() const { return m_folder / "files"; }
    pid_t Pid() const { return m_pid; }

    // The data as last written. SetData replaces the file whole; the next request sees it.
    const PortalData& Data() const { return m_data; }
    void SetData(const PortalData& data);
    void SetFaults(const PortalFaults& faults);
    // Raw text, for data the portal should refuse.
    void SetDataText(const std::string& json);

    std::string LogText() const;
    std::vector<LoggedRequest> Requests() const;
    std::string ErrorOutput() const;  // the portal's standard error

    struct Ending {
        bool exited = false;  // by itself, with exitCode; otherwise by signal
        int exitCode = -1;
        int signal = 0;
        bool neededKill = false;
        std::chrono::milliseconds took{0};
    };
    // SIGTERM, then SIGKILL if it has not ended after a few seconds. Once only; later calls
    // return the first ending.
    Ending Stop();

private:
    // Whether the portal started; false only when its address was taken.
    bool Start(const std::string& address, const DevPortalOptions& options);
    std::string DataJson() const;
    void WriteAtomically(const std::string& text) const;

    TestPki& m_pki;
    PortalData m_data;
    std::uint16_t m_port;
    std::string m_address;
    boost::filesystem::path m_folder;
    IssuedLeaf m_leaf;
    pid_t m_pid = -1;
    std::optional<Ending> m_ending;
    std::optional<std::string> m_previousCertFile;
};
