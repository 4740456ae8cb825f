/*
 * Runs a loopback HTTP server on its own thread for revocation-list tests. The constructor binds,
 * reads back the port and starts Serve, which accepts one connection at a time. Answer sends the
 * shared body, or Serve parks the connection in m_held when stalling. Hold and Release gate
 * answers through m_mutex and m_released, and the destructor stops the loop and closes everything.
 */
#include "support/crl_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

CrlServer::CrlServer(std::string body, bool stall) : m_stall(stall), m_body(std::move(body)) {
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port stays 0, so bind takes any free port; getsockname below reads the one the kernel chose
    // into m_port.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(bind(m_listener, reinterpret_cast<sockaddr*>(&address), length), 0);
    EXPECT_EQ(listen(m_listener, 16), 0);
    EXPECT_EQ(getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    m_port = ntohs(address.sin_port);
    // Started last, so every member Serve reads, m_port included, is already set.
    m_thread = std::thread([this] { Serve(); });
}

CrlServer::~CrlServer() {
    {
        // Under the lock, so that a held answer cannot miss the wake-up.
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // Wakes an Answer waiting on a hold, so join below cannot block on it.
    m_released.notify_all();
    m_thread.join();
    close(m_listener);
    // Held connections are closed only after join, when Serve can no longer push into m_held.
    for (const int connection : m_held) close(connection);
}

std::string CrlServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void CrlServer::SetBody(std::string body) {
    const std::lock_guard lock(m_mutex);
    m_body = std::move(body);
}

void CrlServer::Hold() {
    const std::lock_guard lock(m_mutex);
    m_holding = true;
}

void CrlServer::Release() {
    {
        const std::lock_guard lock(m_mutex);
        m_holding = false;
    }
    m_released.notify_all();
}

void CrlServer::Serve() {
    while (!m_stopping) {
        pollfd waiting{m_listener, POLLIN, 0};
        // The 50 ms timeout makes the loop recheck m_stopping, so the destructor's join returns
        // soon after it is set, even with no traffic.
        if (poll(&waiting, 1, 50) <= 0) continue;
        const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        ++m_requests;
        if (m_stall) {
            // Left open and unread, so the client waits for an answer that never comes.
            m_held.push_back(connection);
            continue;
        }
        Answer(connection);
        close(connection);
    }
}

void CrlServer::Answer(int connection) {
    // The request itself does not matter: read what came, then answer with the one body.
    char request[4096];
    pollfd readable{connection, POLLIN, 0};
    // Waits up to 2 s for the request and reads at most 4096 bytes once; a client that sends
    // nothing still gets the answer after that.
    if (poll(&readable, 1, 2000) > 0) static_cast<void>(read(connection, request, sizeof request));
    std::string body;
    {
        std::unique_lock lock(m_mutex);
        // Copied under the lock, so a SetBody during the write cannot change the bytes being sent.
        m_released.wait(lock, [&] { return !m_holding || m_stopping; });
        body = m_body;
    }
    const std::string answer =
        "HTTP/1.0 200 OK\r\nContent-Type: application/pkix-crl\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    // Loops because write may send only part; e.g. a body "abc" carries "Content-Length: 3". On a
    // write error the rest is dropped.
    for (std::size_t sent = 0; sent < answer.size();) {
        const ssize_t written = write(connection, answer.data() + sent, answer.size() - sent);
        if (written <= 0) return;
        sent += static_cast<std::size_t>(written);
    }
}
