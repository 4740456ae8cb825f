/*
 * Runs a private nginx as a child process, serving TLS on port 443 of a loopback address from a
 * folder of static files, for benchmarks to download from. The constructor tries up to
 * kStartAttempts addresses. Start issues a certificate for each address, writes nginx.conf and
 * getInfo, forks nginx in the foreground, and polls until it accepts connections or ends. m_pid is
 * -1 whenever no nginx runs; Stop relies on this. OfferGuest rewrites a served file, so nginx
 * picks the change up without a restart.
 */
#include "nginx_portal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/filesystem/operations.hpp>

#include "support/loopback_address.h"

namespace fs = boost::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kStartAttempts = 8;
constexpr auto kStartLimit = std::chrono::seconds(15);
constexpr auto kStopLimit = std::chrono::seconds(5);

// Truncates the file, so a rewritten file never keeps the tail of a longer earlier one.
void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream file(path.string(), std::ios::binary | std::ios::trunc);
    file << text;
    if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string TextOf(const fs::path& path) {
    std::ifstream file(path.string(), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A plain TCP connect, with no TLS handshake, is enough to tell whether nginx has started
// listening.
bool Accepts(const std::string& address) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(443);
    inet_pton(AF_INET, address.c_str(), &server.sin_addr);
    const bool connected =
        connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0;
    close(fd);
    return connected;
}

// The exit status of child once it has ended, -1 while it runs.
int EndedWith(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) != child) return -1;
    // A child killed by a signal is reported shell-style as 128 plus the signal: a SIGKILL (9)
    // gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

NginxPortal::NginxPortal(TestPki& pki, fs::path folder) : m_pki(pki), m_folder(std::move(folder)) {
    fs::create_directories(Files());
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        // Only a taken address makes Start return false; any other failure throws out of the
        // constructor.
        if (Start(NextLoopbackAddress())) return;
    }
    throw std::runtime_error("nginx found no free loopback address");
}

NginxPortal::~NginxPortal() {
    Stop();
}

void NginxPortal::OfferGuest(const std::string& package, const std::string& transform) const {
    WriteText(m_folder / "www/portal/v3/guest/get-configuration",
              "{\"error_code\":0,\"MSI_location\":\"" + Url("/files/" + package) +
                  "\",\"MST_location\":\"" + Url("/files/" + transform) + "\",\"portal_url\":\"" +
                  Url("/portal/") + "\"}");
}

bool NginxPortal::Start(const std::string& address) {
    m_address = address;
    // m_address must be set before the configuration and getInfo are written, because both embed
    // it. The leaf certificate names the address, so TLS clients can check it against the URL.
    m_leaf = m_pki.IssueLeaf("nginx-" + address, LeafOptions{{address}});
    WriteConfiguration();
    WriteGetInfo();
    // Removed so that the log read after a failed start holds only this attempt's words.
    fs::remove(m_folder / "error.log");
    const std::string prefix = m_folder.string() + "/";
    const std::string configuration = (m_folder / "nginx.conf").string();
    const std::string errors = (m_folder / "error.log").string();
    // The parent's pid is taken before the fork so the child can tell whether its parent has
    // already gone.
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("nginx: cannot fork");
    if (child == 0) {
        // nginx must not outlive a benchmark that crashed; TERM lets it end its workers too.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl ran, the death signal would never come, so the child
        // ends itself.
        if (getppid() != parent) _exit(127);
        // With "daemon off;", the forked pid stays nginx's master process, so waitpid and kill
        // reach it. "-p" makes nginx resolve its relative paths in the folder.
        execlp("nginx", "nginx", "-p", prefix.c_str(), "-c", configuration.c_str(), "-e",
               errors.c_str(), "-g", "daemon off;", static_cast<char*>(nullptr));
        // Reached only when exec fails, for example when nginx is not on PATH. Start then reports
        // status 127.
        _exit(127);
    }
    m_pid = child;
    for (const auto deadline = Clock::now() + kStartLimit; Clock::now() < deadline;) {
        if (Accepts(address)) return true;
        if (const int status = EndedWith(child); status >= 0) {
            // The child is already reaped, so Stop must not signal it.
            m_pid = -1;
            const std::string said = TextOf(m_folder / "error.log");
            if (said.find("Address already in use") != std::string::npos) return false;
            throw std::runtime_error("nginx ended with status " + std::to_string(status) + ":\n" +
                                     said);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Stopped before throwing, so an nginx that never listened does not linger.
    Stop();
    throw std::runtime_error("nginx did not listen on " + address + ":443 in time");
}

// The www folder is the document root, so www/portal/... is served under /portal/ as JSON, and
// everything else as octet-stream.
void NginxPortal::WriteConfiguration() const {
    const std::string folder = m_folder.string();
    // clang-format off
    WriteText(m_folder / "nginx.conf",
              "worker_processes 1;\n"
              "pid " + folder + "/nginx.pid;\n"
              "error_log " + folder + "/error.log;\n"
              "events { worker_connections 64; }\n"
              "http {\n"
              "    access_log off;\n"
              "    default_type application/octet-stream;\n"
              "    server {\n"
              "        listen " + m_address + ":443 ssl;\n"
              "        ssl_certificate " + m_leaf.chain.string() + ";\n"
              "        ssl_certificate_key " + m_leaf.key.string() + ";\n"
              "        root " + folder + "/www;\n"
              "        location /portal/ { default_type application/json; }\n"
              "    }\n"
              "}\n");
    // clang-format on
}

void NginxPortal::WriteGetInfo() const {
    // Lists this portal's own URLs for time, device configuration and guest configuration.
    WriteText(m_folder / "www/portal/v2/getInfo",
              "{\"apiconfig\":{\"device-get-time\":\"" + Url("/portal/v2/time") +
                  "\",\"v3\":{\"device-configuration\":\"" +
                  Url("/portal/v3/device-configuration") +
                  "\",\"guest\":{\"get-configuration\":\"" +
                  Url("/portal/v3/guest/get-configuration") + "\"}}}}");
}

// SIGTERM first lets nginx end its workers. A process still running after kStopLimit is killed and
// reaped with a blocking waitpid, so it leaves no zombie.
void NginxPortal::Stop() {
    if (m_pid < 0) return;
    kill(m_pid, SIGTERM);
    for (const auto deadline = Clock::now() + kStopLimit; Clock::now() < deadline;) {
        if (EndedWith(m_pid) >= 0) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}
