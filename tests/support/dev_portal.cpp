/*
 * Starts and drives a devportal process for a test. The constructor tries loopback addresses until
 * Start gets the process listening, then points SSL_CERT_FILE at the PKI root. PortalData becomes
 * portal.json through ToJson and WriteAtomically, which the running portal rereads. The test then
 * inspects requests.log through Requests and stderr through ErrorOutput. Stop ends the process
 * once; the destructor calls it if the test did not and restores SSL_CERT_FILE.
 */
#include "support/dev_portal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>
#include <nlohmann/json.hpp>

#include "support/loopback_address.h"
#include "support/sandbox.h"

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// devportal's status when its address and port are taken.
constexpr int kAddressInUse = 3;
// Number of loopback addresses tried before the constructor gives up.
constexpr int kStartAttempts = 8;
// How long Stop waits after SIGTERM before sending SIGKILL.
constexpr auto kStopLimit = std::chrono::seconds(5);

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // Strips spaces and tabs at both ends, e.g. "  x \t" gives "x"; a blank-only text gives an
    // empty view.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

void Put(nlohmann::ordered_json& object, const char* name, const std::vector<std::string>& faults) {
    // Empty lists are left out, so the endpoint gets no faults key at all.
    if (!faults.empty()) object[name] = faults;
}

// Waits for the first line of descriptor until deadline; empty when it ended or time ran out.
std::string ReadLine(int descriptor, Clock::time_point deadline) {
    std::string line;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return {};
        pollfd wanted{descriptor, POLLIN, 0};
        // The timeout is recomputed each round, so retries after EINTR never stretch past the
        // deadline.
        const int ready = ::poll(&wanted, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return {};
        char c = 0;
        // One byte at a time, so nothing after the first newline is taken from the pipe.
        const ssize_t read = ::read(descriptor, &c, 1);
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) return {};
        if (c == '\n') return line;
        line += c;
    }
}

}  // namespace

std::string PortalData::ToJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    // Unset fields are omitted, so the portal applies its own defaults.
    if (!baseUrl.empty()) json["base_url"] = baseUrl;
    if (!portalUrl.empty()) json["portal_url"] = portalUrl;
    if (!files.empty()) json["files"] = files.string();
    if (timeToleranceSeconds) json["time_tolerance_seconds"] = *timeToleranceSeconds;
    if (clockOffsetSeconds != 0) json["clock_offset_seconds"] = clockOffsetSeconds;
    // Written as an object even when empty, so the file always has a hosts section.
    json["hosts"] = nlohmann::ordered_json::object();
    for (const auto& [code, host] : hosts) {
        json["hosts"][code] = {{"enrollment_key", host.enrollmentKey},
                               {"MSI_location", host.msiLocation},
                               {"MST_location", host.mstLocation}};
    }
    if (guest) {
        json["guest"] = {{"MSI_location", guest->msiLocation},
                         {"MST_location", guest->mstLocation}};
    }
    nlohmann::ordered_json switches = nlohmann::ordered_json::object();
    Put(switches, "getInfo", faults.getInfo);
    Put(switches, "time", faults.time);
    Put(switches, "host_configuration", faults.hostConfiguration);
    Put(switches, "guest_configuration", faults.guestConfiguration);
    Put(switches, "files", faults.files);
    if (faults.filesDropAfter) {
        nlohmann::ordered_json fileFaults = faults.files;
        // The drop rule is appended after the named faults, e.g. files {"x"} with bytes 100, times
        // 2 gives ["x", {"drop_after": {"bytes": 100, "times": 2}}].
        fileFaults.push_back(
            {{"drop_after",
              {{"bytes", faults.filesDropAfter->bytes}, {"times", faults.filesDropAfter->times}}}});
        switches["files"] = std::move(fileFaults);
    }
    json["faults"] = std::move(switches);
    // Two-space indented, with a final newline.
    return json.dump(2) + "\n";
}

std::string LoggedRequest::Target() const {
    const auto first = requestLine.find(' ');
    if (first == std::string::npos) return {};
    const auto second = requestLine.find(' ', first + 1);
    // For "GET /a HTTP/1.1" this gives "/a"; with no second space it gives everything after the
    // first.
    return requestLine.substr(first + 1, second == std::string::npos ? second : second - first - 1);
}

std::optional<std::string> LoggedRequest::Header(std::string_view name) const {
    for (const std::string& line : headerLines) {
        const auto colon = line.find(':');
        // The colon must fall exactly at name's length, so "Hosts:" never matches "Host", while
        // case is ignored.
        if (colon == name.size() && ::strncasecmp(line.c_str(), name.data(), name.size()) == 0) {
            return std::string(Trimmed(std::string_view(line).substr(colon + 1)));
        }
    }
    return std::nullopt;
}

std::vector<std::string> LoggedRequest::HeaderNames() const {
    std::vector<std::string> names;
    // A line with no colon yields its whole text as the name.
    for (const std::string& line : headerLines) names.push_back(line.substr(0, line.find(':')));
    return names;
}

DevPortal::DevPortal(TestPki& pki, PortalData data, DevPortalOptions options)
    : m_pki(pki), m_data(std::move(data)), m_port(options.port) {
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        // Start returns false only when the address was taken; any other failure throws out of the
        // constructor.
        if (Start(NextLoopbackAddress(), options)) break;
    }
    if (m_pid < 0) throw std::runtime_error("devportal found no free loopback address");
    // Saved so the destructor can put back, or remove, the variable as it was.
    if (const char* previous = std::getenv("SSL_CERT_FILE")) m_previousCertFile = previous;
    ::setenv("SSL_CERT_FILE", m_pki.RootFile().c_str(), 1);
}

DevPortal::~DevPortal() {
    if (!m_ending) {
        const Ending ending = Stop();
        EXPECT_TRUE(ending.exited && ending.exitCode == 0 && !ending.neededKill)
            << "devportal did not end cleanly on SIGTERM (exit code " << ending.exitCode
            << ", signal " << ending.signal << "); it said:\n"
            << ErrorOutput();
    }
    if (m_previousCertFile) {
        ::setenv("SSL_CERT_FILE", m_previousCertFile->c_str(), 1);
    } else {
        ::unsetenv("SSL_CERT_FILE");
    }
}

bool DevPortal::Start(const std::string& address, const DevPortalOptions& options) {
    m_address = address;
    // Each attempt gets its own folder, named after its address.
    m_folder = m_pki.Folder() / ("portal-" + address);
    fs::create_directories(FilesFolder());
    LeafOptions leafOptions = options.leaf;
    if (options.leafNamesPortalAddress) leafOptions.ipAddresses.push_back(address);
    m_leaf = m_pki.IssueLeaf("portal-" + address, leafOptions);
    // Written before launch, because the portal reads its data at startup.
    WriteAtomically(DataJson());

    const std::pair<const char*, std::string> switches[] = {
        {"--address", address},
        {"--port", std::to_string(m_port)},
        {"--cert", (options.presentIssuer ? m_leaf.chain : m_leaf.certificate).string()},
        {"--key", m_leaf.key.string()},
        {"--data", (m_folder / "portal.json").string()},
        {"--log", (m_folder / "requests.log").string()},
    };
    std::vector<std::string> arguments = {QUARN_DEVPORTAL_PATH};
    for (const auto& [option, value] : switches) {
        arguments.push_back(option);
        arguments.push_back(value);
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        // These pointers point into arguments, which lives until execv in the child.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("devportal: no pipe");
    const int errors =
        ::open((m_folder / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls until exec. The portal must not outlive a test that
        // crashed, so it ends with its parent.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal will ever come, so the child
        // exits at once.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(output[1], STDOUT_FILENO);
        // dup2 clears close-on-exec on the new descriptor, so stdout and stderr survive exec while
        // the originals close.
        if (errors >= 0) ::dup2(errors, STDERR_FILENO);
        // The signal mask is inherited across exec; clearing it lets SIGTERM reach the portal.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(output[1]);
    // The parent closes its copy of the write end, so ReadLine sees end of file when the child
    // exits before printing.
    if (errors >= 0) ::close(errors);
    if (child < 0) {
        ::close(output[0]);
        throw std::runtime_error("devportal: cannot fork");
    }
    m_pid = child;
    // Cleared because a failed earlier attempt's Stop filled it, which would make later Stop calls
    // return that old ending.
    m_ending.reset();

    const std::string line = ReadLine(output[0], Clock::now() + options.startLimit);
    ::close(output[0]);
    const std::string expected = "listening on https://" + address + ":" + std::to_string(m_port);
    if (line == expected) return true;

    const Ending ending = Stop();
    // Reset so the constructor's m_pid check sees no running portal after a failure.
    m_pid = -1;
    if (ending.exited && ending.exitCode == kAddressInUse) return false;
    throw std::runtime_error("devportal did not start on " + address + " within " +
                             std::to_string(options.startLimit.count()) + " ms (printed \"" + line +
                             "\", exit code " + std::to_string(ending.exitCode) + "); it said:\n" +
                             ErrorOutput());
}

DevPortal::Ending DevPortal::Stop() {
    // Later calls return the first result; with no process, a default Ending with exitCode -1.
    if (m_ending || m_pid < 0) return m_ending.value_or(Ending{});
    Ending ending;
    const auto start = Clock::now();
    ::kill(m_pid, SIGTERM);
    int status = 0;
    pid_t waited = 0;
    // Polls every 5 ms instead of blocking, so it can give up after kStopLimit and escalate.
    while ((waited = ::waitpid(m_pid, &status, WNOHANG)) == 0 &&
           Clock::now() - start < kStopLimit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (waited == 0) {
        ending.neededKill = true;
        ::kill(m_pid, SIGKILL);
        waited = ::waitpid(m_pid, &status, 0);
    }
    ending.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // Exit status and signal are read only if this process was really reaped; otherwise the Ending
    // keeps its defaults.
    if (waited == m_pid && WIFEXITED(status)) {
        ending.exited = true;
        ending.exitCode = WEXITSTATUS(status);
    } else if (waited == m_pid && WIFSIGNALED(status)) {
        ending.signal = WTERMSIG(status);
    }
    m_ending = ending;
    return ending;
}

std::string DevPortal::BaseUrl() const {
    return "https://" + m_address + (m_port == 443 ? "" : ":" + std::to_string(m_port));
}

void DevPortal::SetData(const PortalData& data) {
    m_data = data;
    WriteAtomically(DataJson());
}

void DevPortal::SetFaults(const PortalFaults& faults) {
    m_data.faults = faults;
    WriteAtomically(DataJson());
}

std::string DevPortal::DataJson() const {
    PortalData data = m_data;
    // Filled on a copy, so Data() still returns what the test set.
    if (data.files.empty()) data.files = FilesFolder();
    return data.ToJson();
}

void DevPortal::SetDataText(const std::string& json) {
    // m_data is left unchanged, so Data() keeps returning the last structured data.
    WriteAtomically(json);
}

void DevPortal::WriteAtomically(const std::string& text) const {
    // Kept in the same folder, so the rename stays within one filesystem.
    const fs::path temporary = m_folder / "portal.json.new";
    {
        std::ofstream file(temporary.string(), std::ios::binary | std::ios::trunc);
        file << text;
        if (!file.flush()) throw std::runtime_error("cannot write " + temporary.string());
    }
    // Renamed over the old file: the portal never reads half a file, and sees a new inode
    // even when the clock has not moved since the last write.
    fs::rename(temporary, m_folder / "portal.json");
}

std::string DevPortal::LogText() const {
    return ReadFileIfPresent(m_folder / "requests.log");
}

std::vector<LoggedRequest> DevPortal::Requests() const {
    const std::string log = LogText();
    std::vector<LoggedRequest> requests;
    std::size_t start = 0;
    // Entries end with a blank line; text after the last blank line, an entry still being written,
    // is left out.
    for (std::size_t end; (end = log.find("\n\n", start)) != std::string::npos; start = end + 2) {
        std::istringstream entry(log.substr(start, end - start));
        LoggedRequest request;
        // The first line of an entry is the request line; every later line is a header line.
        std::getline(entry, request.requestLine);
        for (std::string line; std::getline(entry, line);) request.headerLines.push_back(line);
        requests.push_back(std::move(request));
    }
    return requests;
}

std::string DevPortal::ErrorOutput() const {
    return ReadFileIfPresent(m_folder / "stderr.txt");
}
