#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A plain HTTP server on 127.0.0.1 that answers every GET with one body (one request at a time),
// the way revocation lists are published; or, when stalling, accepts connections and never answers.
// Stops, and lets go of every connection, when destroyed. Threads: serves on a thread of its own;
// every other call may come from any thread.
class CrlServer {
public:
    explicit CrlServer(std::string body = {}, bool stall = false);
    ~CrlServer();

    CrlServer(const CrlServer&) = delete;
    CrlServer& operator=(const CrlServer&) = delete;

    std::string Url(const std::string& path = "/current.crl") const;
    void SetBody(std::string body);
    // Counted as each connection comes, before its request is read.
    int Requests() const { return m_requests.load(); }
    // From Hold until Release, a request is read and counted but its answer waits, as at a slow
    // distribution point that the test decides when to let through.
    void Hold();
    void Release();

private:
    void Serve();
    void Answer(int connection);

    const bool m_stall;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_requests{0};
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_holding = false;  // guarded by m_mutex
    std::string m_body;
    std::vector<int> m_held;
    std::thread m_thread;
};
