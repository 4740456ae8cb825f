/*
 * Starts a tinyproxy process for a test and reads back what it logged. The constructor tries
 * loopback addresses in turn. For each one, Start writes a configuration, launches the process
 * with its output in a file, and waits until the process exits or a connection to its port
 * succeeds. An exit with tinyproxy's cannot-listen status moves on to the next address; any other
 * failure throws with the process's output and log. Stop, run by the destructor, ends and reaps
 * the process, and Requests parses request lines out of the log file.
 */
#include "support/proxy_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include "support/eventually.h"
#include "support/loopback_address.h"
#include "support/sandbox.h"

namespace fs = boost::filesystem;

namespace {

// Every instance uses this port; instances are kept apart by their addresses alone.
constexpr std::uint16_t kPort = 3128;
// tinyproxy's status (EX_OSERR) when it cannot listen on its address and port.
constexpr int kCannotListen = 71;
// At most this many addresses are tried, and an address is skipped only when tinyproxy reported it
// could not listen there.
constexpr int kStartAttempts = 8;
constexpr auto kStopLimit = std::chrono::seconds(10);

}  // namespace

ProxyServer::ProxyServer(fs::path folder, ProxyServerOptions options)
    : m_folder(std::move(folder)) {
    fs::create_directories(m_folder);
    // A taken address makes Start return false and leads to the next address; any other failure
    // throws out of Start and ends the loop.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        if (Start(NextLoopbackAddress(), options)) return;
    }
    throw std::runtime_error("tinyproxy found no free loopback address");
}

ProxyServer::~ProxyServer() {
    Stop();
}

bool ProxyServer::Start(const std::string& address, const ProxyServerOptions& options) {
    m_address = address;
    // tinyproxy appends to its log, and an attempt on a taken address leaves one behind.
    fs::remove(m_folder / "tinyproxy.log");
    WriteConfiguration(options);
    Launch();
    int status = 0;
    pid_t ended = 0;
    // ended keeps waitpid's last result: nonzero once the process has exited (or waitpid failed),
    // zero while it still runs. Because of the ||, Accepts is tried only while it runs.
    const bool settled =
        Eventually([&] { return (ended = ::waitpid(m_pid, &status, WNOHANG)) != 0 || Accepts(); },
                   options.startLimit);
    // Settled with the process still running means a connection succeeded.
    if (settled && ended == 0) return true;
    // Still running but never accepting within startLimit: it is ended and reaped before the throw
    // below.
    if (ended == 0) Stop();
    // No process is left to stop after a failed attempt, so neither the destructor nor a later
    // attempt acts on the old id.
    m_pid = -1;
    // Only an exit with the cannot-listen status counts as a taken address; a timeout, a signal or
    // any other status throws.
    if (ended > 0 && WIFEXITED(status) && WEXITSTATUS(status) == kCannotListen) return false;
    throw std::runtime_error("tinyproxy did not start on " + address + ":" + std::to_string(kPort) +
                             " (is it installed? scripts/lib/packages.sh names it); it said:\n" +
                             Output() + LogText());
}

void ProxyServer::WriteConfiguration(const ProxyServerOptions& options) const {
    std::ofstream file((m_folder / "tinyproxy.conf").string(), std::ios::trunc);
    file << "Listen " << m_address << "\nPort " << kPort << "\nAllow 127.0.0.0/8\n";
    for (const std::uint16_t port : options.connectPorts) file << "ConnectPort " << port << "\n";
    // The Connect level is the one that names each request.
    file << "LogFile \"" << (m_folder / "tinyproxy.log").string() << "\"\nLogLevel Connect\n";
    // A failed open or write shows in the stream's state, which flush reports.
    if (!file.flush()) throw std::runtime_error("cannot write the configuration of tinyproxy");
}

void ProxyServer::Launch() {
    const std::string configuration = (m_folder / "tinyproxy.conf").string();
    // With -d tinyproxy stays in the foreground, so the forked child is the proxy itself and its
    // pid can be signalled and reaped.
    const char* const argv[] = {"tinyproxy", "-d", "-c", configuration.c_str(), nullptr};
    const int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int output =
        ::open((m_folder / "output.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Taken before the fork so that the child can tell whether its parent ended before the death
    // signal was set.
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls until exec. The proxy must not outlive a test that crashed,
        // so it ends with its parent.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent had already ended, the death signal would never come, so the child quits
        // instead of running on.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(input, STDIN_FILENO);
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
        // The child inherits the parent's signal mask; if SIGTERM stayed blocked, Stop could not
        // end the proxy with it.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execvp(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(input);
    ::close(output);
    // The descriptors are closed before this check, so a failed fork leaves neither open.
    if (child < 0) throw std::runtime_error("tinyproxy: cannot fork");
    m_pid = child;
}

// A plain TCP connect to the proxy's address and port, closed at once; it succeeds only when
// something listens there.
bool ProxyServer::Accepts() const {
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    ::inet_pton(AF_INET, m_address.c_str(), &address.sin_addr);
    const bool connected =
        ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    return connected;
}

void ProxyServer::Stop() {
    if (m_pid < 0) return;
    ::kill(m_pid, SIGTERM);
    int status = 0;
    // The process gets kStopLimit to end on SIGTERM; waitpid returns nonzero once it has been
    // reaped.
    if (!Eventually([&] { return ::waitpid(m_pid, &status, WNOHANG) != 0; }, kStopLimit)) {
        ADD_FAILURE() << "tinyproxy did not end on SIGTERM; it said:\n" << Output();
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
    }
    m_pid = -1;
}

std::string ProxyServer::Url() const {
    return "http://" + m_address + ":" + std::to_string(kPort);
}

std::vector<std::string> ProxyServer::Requests() const {
    static constexpr std::string_view kMark = "]: Request (file descriptor ";
    std::vector<std::string> requests;
    std::istringstream log(LogText());
    for (std::string line; std::getline(log, line);) {
        const auto mark = line.find(kMark);
        const auto request =
            mark == std::string::npos ? mark : line.find("): ", mark + kMark.size());
        // Adding 3 skips the "): " itself; lines without the mark are left out.
        if (request != std::string::npos) requests.push_back(line.substr(request + 3));
    }
    return requests;
}

std::string ProxyServer::LogText() const {
    return ReadFileIfPresent(m_folder / "tinyproxy.log");
}

std::string ProxyServer::Output() const {
    return ReadFileIfPresent(m_folder / "output.txt");
}
