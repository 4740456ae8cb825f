#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A plain HTTP server on 127.0.0.1 that answers every GET with one body (one request at a time), the way revocation lists
// are published; or, when stalling, accepts connections and never answers. Stops, and lets go of
// every connection, when destroyed.
// Threads: serves on a thread of its own; SetBody and Requests may be called from any thread.
class CrlServer {
public:
    // delay holds each answer back that long, as a slow distribution point does.
    explicit CrlServer(std::string body = {}, bool stall = false,
                       std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    ~CrlServer();

    CrlServer(const CrlServer&) = delete;
    CrlServer& operator=(const CrlServer&) = delete;

    std::string Url(const std::string& path = "/current.crl") const;
    void SetBody(std::string body);
    int Requests() const { return m_requests.load(); }

private:
    void Serve();
    void Answer(int connection);

    const bool m_stall;
    const std::chrono::milliseconds m_delay;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_requests{0};
    mutable std::mutex m_mutex;
    std::string m_body;
    std::vector<int> m_held;
    std::thread m_thread;
};
