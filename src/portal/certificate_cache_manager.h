#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "platform/certificate_chain_engine.h"

class CertificateCacheManagerTestPeer;

namespace portal {

// The certificate check reads revocation from the local cache only, so that a handshake never
// waits for the network; this keeps that cache fresh. Refreshes go one at a time, in the order
// queued, on a worker thread of its own that ends when idle, so a setup that verifies once does not
// keep a thread, and at most once a day per certificate, so a portal session does not become a
// stream of revocation downloads.
// Threads: every operation from any threads at once; owns its worker, shares engines until used.
class CCertificateCacheManager {
public:
    // Milliseconds since an arbitrary start, wrapping at 2^32.
    using TickSource = std::function<std::uint32_t()>;

    // The process's one cache manager, made on first use and never destroyed.
    static CCertificateCacheManager& Instance();

    // Times entries by the low 32 bits of the steady clock in milliseconds.
    CCertificateCacheManager();
    explicit CCertificateCacheManager(TickSource tickSource);
    // Waits for the queued refreshes to finish and joins the worker.
    virtual ~CCertificateCacheManager();

    CCertificateCacheManager(const CCertificateCacheManager&) = delete;
    CCertificateCacheManager& operator=(const CCertificateCacheManager&) = delete;

    // Queues a refresh, through engine, of every element of chain (root included) that is due.
    void ScheduleRefresh(const platform::CertificateChain& chain,
                         std::shared_ptr<const platform::CertificateChainEngine> engine);

    // Whether the certificate with this key is due for a refresh; true also records it as
    // refreshed now, so of callers racing for one key exactly one is told to refresh.
    bool NeedsRefresh(const std::string& key);

private:
    friend class ::CertificateCacheManagerTestPeer;

    struct Entry {
        std::uint32_t interval;     // milliseconds; 0: never again
        std::uint32_t lastRefresh;  // tick; 0: never
    };

    struct Refresh {
        platform::EncodedCertificate certificate;
        platform::EncodedCertificate issuer;
    };

    using Engine = std::shared_ptr<const platform::CertificateChainEngine>;

    static bool IsFresh(const Entry& entry, std::uint32_t now);
    // At the process's exit, for the one manager that is never destroyed.
    void SettleWorkerAtExit();
    bool Claim(const std::string& key, std::optional<std::uint32_t> now);
    std::vector<Refresh> DueRefreshes(const platform::CertificateChain& chain);
    void Queue(std::vector<Refresh> due, const Engine& engine);
    void StartWorkerLocked();
    void RunWorker();
    void JobStarted();

    const TickSource tickSource;
    std::atomic<std::uint32_t> refreshInterval{86'400'000};

    std::shared_mutex entriesLock;
    std::map<std::string, Entry> entries;  // guarded by entriesLock

    boost::asio::io_context jobs;
    std::mutex restartLock;
    std::thread worker;              // guarded by restartLock
    bool workerRunning = false;      // guarded by restartLock
    std::size_t jobsNotStarted = 0;  // guarded by restartLock
    // Set at the process's exit: a refresh under way ends, and those queued do not start.
    std::atomic<bool> stopping{false};
};

}  // namespace portal
