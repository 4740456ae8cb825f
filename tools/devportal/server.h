#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace devportal {

class DataSource;
class RequestLog;

struct ServerSettings {
    std::string address;  // a numeric loopback address
    std::uint16_t port = 443;
    std::filesystem::path certificateChain;  // PEM: the leaf, then its intermediate
    std::filesystem::path privateKey;        // PEM
};

// The certificate, the key or the listening socket could not be had; AddressInUse tells a caller
// that another address may do.
class StartError : public std::runtime_error {
public:
    StartError(const std::string& what, bool addressInUse)
        : std::runtime_error(what), m_addressInUse(addressInUse) {}
    bool AddressInUse() const { return m_addressInUse; }

private:
    bool m_addressInUse;
};

// The portal's HTTPS side: one thread per connection, so a stalled answer holds up no other.
class Server {
public:
    // Loads the certificate and listens; throws StartError.
    Server(const ServerSettings& settings, DataSource& data, RequestLog& log);
    ~Server();

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Serves until SIGTERM or SIGINT, then cuts every open connection and returns once each of
    // their threads has ended.
    void Run();

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace devportal
