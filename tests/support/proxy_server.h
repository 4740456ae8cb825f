#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

struct ProxyServerOptions {
    std::vector<std::uint16_t> connectPorts{443};  // the ports it opens tunnels to
    std::chrono::milliseconds startLimit{15000};
};

// A tinyproxy process for one test: an HTTP proxy on a loopback address of its own (unique to this
// process) that tunnels CONNECT requests from loopback clients and logs every request it is asked.
// It runs in the foreground with a configuration file of its own in folder, so the machine's
// tinyproxy service, running or not, plays no part. Ends the process when destroyed. Create it on
// the test's own thread: the process ends with that thread.
// Throws std::runtime_error, with the proxy's own words, when it cannot be started.
class ProxyServer {
public:
    explicit ProxyServer(boost::filesystem::path folder, ProxyServerOptions options = {});
    ~ProxyServer();

    ProxyServer(const ProxyServer&) = delete;
    ProxyServer& operator=(const ProxyServer&) = delete;

    const std::string& Address() const { return m_address; }
    std::string Url() const;  // http://ADDRESS:PORT, the form https_proxy takes

    // The request lines it was asked, in order, as it logged them: "CONNECT 127.1.2.3:443
    // HTTP/1.1". Each line is logged before the client hears back, so a client that has ended was
    // logged.
    std::vector<std::string> Requests() const;
    std::string LogText() const;

    // SIGTERM, and the process reaped; SIGKILL, failing the test, if it does not end. Once only.
    void Stop();

private:
    // Whether the proxy accepts connections; false only when its address was taken.
    bool Start(const std::string& address, const ProxyServerOptions& options);
    void WriteConfiguration(const ProxyServerOptions& options) const;
    void Launch();
    bool Accepts() const;
    std::string Output() const;

    const boost::filesystem::path m_folder;
    std::string m_address;
    pid_t m_pid = -1;
};
