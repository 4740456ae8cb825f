#include "portal/certificate_cache_manager.h"

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <boost/asio/post.hpp>

#include "platform/certificate_key.h"

namespace portal {

namespace {

// Never destroyed: transfers may still be verifying, and the worker refreshing, while the process
// exits, so there is no safe moment to tear it down.
std::atomic<CCertificateCacheManager*> g_instance{nullptr};
std::mutex g_instanceLock;

std::uint32_t SteadyTick() {
    const auto sinceStart = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceStart).count());
}

// An entry's last refresh of 0 means "never", so a refresh at tick 0 is kept as 1.
std::uint32_t Stored(std::uint32_t tick) {
    return tick == 0 ? 1 : tick;
}

}  // namespace

CCertificateCacheManager& CCertificateCacheManager::Instance() {
    if (CCertificateCacheManager* existing = g_instance.load(std::memory_order_acquire)) {
        return *existing;
    }
    const std::lock_guard lock(g_instanceLock);
    if (CCertificateCacheManager* existing = g_instance.load(std::memory_order_acquire)) {
        return *existing;
    }
    auto* created = new CCertificateCacheManager();
    g_instance.store(created, std::memory_order_release);
    std::atexit([] { g_instance.load(std::memory_order_acquire)->SettleWorkerAtExit(); });
    return *created;
}

// A worker left running would go on using the TLS and transfer libraries while the exit tears
// them down, and could crash the process after its run: it is stopped instead, which ends its
// transfer at the next progress report, within about a second, and then joined.
void CCertificateCacheManager::SettleWorkerAtExit() {
    stopping.store(true);
    std::thread ending;
    {
        const std::lock_guard lock(restartLock);
        ending = std::move(worker);
    }
    // Outside the lock: the worker takes it once more before it ends.
    if (ending.joinable()) ending.join();
}

CCertificateCacheManager::CCertificateCacheManager() : CCertificateCacheManager(&SteadyTick) {}

CCertificateCacheManager::CCertificateCacheManager(TickSource source)
    : tickSource(std::move(source)) {}

CCertificateCacheManager::~CCertificateCacheManager() {
    std::thread ending;
    {
        const std::lock_guard lock(restartLock);
        ending = std::move(worker);
    }
    // Outside the lock: the worker takes it once more before it ends.
    if (ending.joinable()) ending.join();
}

void CCertificateCacheManager::ScheduleRefresh(
    const platform::CertificateChain& chain,
    std::shared_ptr<const platform::CertificateChainEngine> engine) {
    // Without an engine nothing could be refreshed; marking the certificates would only delay the
    // refresh a later chain could make.
    if (!engine) return;
    std::vector<Refresh> due = DueRefreshes(chain);
    if (!due.empty()) Queue(std::move(due), engine);
}

std::vector<CCertificateCacheManager::Refresh> CCertificateCacheManager::DueRefreshes(
    const platform::CertificateChain& chain) {
    std::vector<Refresh> due;
    const std::size_t length = chain.Length();
    for (std::size_t index = 0; index < length; ++index) {
        platform::EncodedCertificate certificate = chain.Element(index);
        const std::string key = platform::CertificateKey(certificate);
        if (key.empty() || !NeedsRefresh(key)) continue;
        // The root, last, vouches for itself.
        const std::size_t issuer = index + 1 < length ? index + 1 : index;
        due.push_back(Refresh{std::move(certificate), chain.Element(issuer)});
    }
    return due;
}

bool CCertificateCacheManager::NeedsRefresh(const std::string& key) {
    std::optional<std::uint32_t> now;
    {
        const std::shared_lock lock(entriesLock);
        const auto found = entries.find(key);
        if (found != entries.end()) {
            if (found->second.interval == 0) return false;
            now = tickSource();
            if (IsFresh(found->second, *now)) return false;
        }
    }
    return Claim(key, now);
}

// Unsigned 32-bit subtraction keeps the age right across the tick's wrap-around.
bool CCertificateCacheManager::IsFresh(const Entry& entry, std::uint32_t now) {
    return entry.interval == 0 ||
           (entry.lastRefresh != 0 &&
            static_cast<std::uint32_t>(now - entry.lastRefresh) < entry.interval);
}

// Decides again under the exclusive lock, because another caller may have claimed the key since
// the shared look-up; now is that look-up's tick, or unset when the key was not there.
bool CCertificateCacheManager::Claim(const std::string& key, std::optional<std::uint32_t> now) {
    const std::unique_lock lock(entriesLock);
    const std::uint32_t tick = now.has_value() ? *now : tickSource();
    const auto [entry, inserted] = entries.try_emplace(
        key, Entry{refreshInterval.load(std::memory_order_relaxed), Stored(tick)});
    if (inserted) return true;
    if (IsFresh(entry->second, tick)) return false;
    entry->second.lastRefresh = Stored(tick);
    return true;
}

// Posting under restartLock is what makes the restart safe; io_context::stopped() alone is not
// enough. The scheduler ends run() by first counting its outstanding work down to zero and only
// then marking itself stopped, so a job posted between the two finds stopped() still false, starts
// no worker, and is left in a queue nobody runs. Here the worker decides to end under the same lock
// the posters hold, counting the jobs posted and not yet started: it sees every post that came
// before and runs again for it, and every later post sees workerRunning false and starts a worker.
void CCertificateCacheManager::Queue(std::vector<Refresh> due, const Engine& engine) {
    const std::lock_guard lock(restartLock);
    for (Refresh& refresh : due) {
        boost::asio::post(jobs, [this, refresh = std::move(refresh), engine] {
            JobStarted();
            if (!stopping.load())
                engine->RefreshRevocation(refresh.certificate, refresh.issuer, &stopping);
        });
        ++jobsNotStarted;
    }
    if (!workerRunning) StartWorkerLocked();
}

void CCertificateCacheManager::StartWorkerLocked() {
    // The previous worker cleared workerRunning as its last step, so this join does not wait.
    if (worker.joinable()) worker.join();
    jobs.restart();
    try {
        worker = std::thread(&CCertificateCacheManager::RunWorker, this);
        workerRunning = true;
    } catch (const std::system_error&) {
        // The jobs stay queued; the next caller with a due refresh tries again.
    }
}

void CCertificateCacheManager::RunWorker() {
    for (;;) {
        jobs.run();
        const std::lock_guard lock(restartLock);
        if (jobsNotStarted == 0) {
            workerRunning = false;
            return;
        }
        jobs.restart();
    }
}

void CCertificateCacheManager::JobStarted() {
    const std::lock_guard lock(restartLock);
    --jobsNotStarted;
}

}  // namespace portal
