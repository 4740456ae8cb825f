/*
 * Tests CCertificateCacheManager, which decides per certificate key whether a revocation refresh
 * is due and runs refreshes queued from a chain on a worker thread of its own. A fixture builds a
 * real root, an intermediate and on-demand leaves, gives the manager a tick that the test advances
 * by hand, and hands it a RecordingEngine that logs each refresh and can hold one so the queue
 * piles up. A test peer reads the worker's state and changes the interval. NeedsRefresh answers
 * are checked alone, across the 32-bit wrap and at the interval's edges, and with threads calling
 * it and ScheduleRefresh at once.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "portal/certificate_cache_manager.h"
#include "support/sandbox.h"
#include "support/test_pki.h"

using namespace portal;

namespace fs = boost::filesystem;
using platform::EncodedCertificate;
using namespace std::chrono_literals;

// Reaches the interval and the worker's state, which no caller of the manager can see.
class CertificateCacheManagerTestPeer {
public:
    explicit CertificateCacheManagerTestPeer(CCertificateCacheManager& manager)
        : m_manager(manager) {}

    // Takes effect for keys first seen after the call; entries already known keep their interval,
    // as the interval test below shows.
    void SetRefreshInterval(std::uint32_t milliseconds) {
        m_manager.refreshInterval = milliseconds;
    }

    // Read under the manager's restartLock, so the answer matches the worker's own view of itself.
    bool WorkerRunning() {
        const std::lock_guard lock(m_manager.restartLock);
        return m_manager.workerRunning;
    }

    std::size_t JobsNotStarted() {
        const std::lock_guard lock(m_manager.restartLock);
        return m_manager.jobsNotStarted;
    }

private:
    CCertificateCacheManager& m_manager;
};

namespace {

// 86,400,000 ticks, a day if ticks are milliseconds, as SetRefreshInterval's parameter calls them;
// the tests treat it as the refresh interval.
constexpr std::uint32_t Day = 86'400'000;

// The raw 20-byte SHA-1 digest, not hex, which is the key form NeedsRefresh is asked with.
std::string Sha1(const EncodedCertificate& certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EXPECT_EQ(
        EVP_Digest(certificate.data(), certificate.size(), digest, &size, EVP_sha1(), nullptr), 1);
    return std::string(reinterpret_cast<const char*>(digest), size);
}

// Reads one PEM certificate and re-encodes it as DER; any failure gives an empty result, which
// callers check.
EncodedCertificate ReadDer(const fs::path& pem) {
    const std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(pem.c_str(), "rb"),
                                                         &BIO_free);
    if (!file) return {};
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(file.get(), nullptr, nullptr, nullptr), &X509_free);
    if (!certificate) return {};
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer, so the bytes are copied out and the
    // buffer freed with OPENSSL_free.
    const int length = i2d_X509(certificate.get(), &der);
    if (length <= 0) return {};
    EncodedCertificate encoded(der, der + length);
    OPENSSL_free(der);
    return encoded;
}

// A fixed chain whose checks all pass, so only its elements matter to the manager.
class TestChain : public platform::CertificateChain {
public:
    explicit TestChain(std::vector<EncodedCertificate> elements)
        : m_elements(std::move(elements)) {}

    std::uint32_t Evaluate(platform::ChainPolicy) const override {
        return platform::chain_status::Ok;
    }
    std::size_t Length() const override { return m_elements.size(); }
    EncodedCertificate Element(std::size_t index) const override { return m_elements.at(index); }
    std::uint32_t CachedRevocation(std::size_t) const override {
        return platform::chain_status::Ok;
    }

private:
    std::vector<EncodedCertificate> m_elements;
};

// Records every refresh; while held, a refresh waits (10 seconds at most, so a failing test still
// ends) until released.
// Threads: refreshes from any thread; the test's calls from any other.
class RecordingEngine : public platform::CertificateChainEngine {
public:
    // One call as the engine saw it, with the thread it ran on, so tests can tell the worker from
    // the caller.
    struct Refresh {
        EncodedCertificate certificate;
        EncodedCertificate issuer;
        std::thread::id thread;
    };

    // These return null; the tests here drive only RefreshRevocation.
    std::unique_ptr<platform::CertificateChain> BuildChain(const EncodedCertificate&,
                                                           const std::vector<EncodedCertificate>&,
                                                           const std::string&) const override {
        return nullptr;
    }
    std::shared_ptr<const platform::TrustAnchors> ReadAnchors(const std::string&,
                                                              const std::function<bool()>&,
                                                              std::string&) const override {
        return nullptr;
    }
    std::unique_ptr<platform::CertificateChain> BuildPublisherChain(
        const EncodedCertificate&, const std::vector<EncodedCertificate>&,
        const platform::TrustAnchors*) const override {
        return nullptr;
    }

    // The record and the running count change under the mutex before any hold, so a held refresh
    // is already visible to WaitForStarted and MaxRunning.
    void RefreshRevocation(const EncodedCertificate& certificate, const EncodedCertificate& issuer,
                           const std::atomic<bool>*) const override {
        {
            std::unique_lock lock(m_mutex);
            m_refreshes.push_back({certificate, issuer, std::this_thread::get_id()});
            // m_maxRunning only rises, so a single overlap anywhere in a test leaves it above 1.
            m_maxRunning = std::max(m_maxRunning, ++m_running);
            m_changed.notify_all();
            // Waiting releases the mutex, letting Release and WaitForStarted in; after 10 seconds
            // it gives up, so a stuck test still ends.
            m_changed.wait_for(lock, 10s, [&] { return !m_holding; });
            --m_running;
        }
        // Counted after the lock is left and before Delay, so Finished can run ahead of the
        // refresh's actual return by up to the finish delay.
        m_finished.fetch_add(1);
        Delay();
    }

    void Hold() {
        const std::lock_guard lock(m_mutex);
        m_holding = true;
    }

    void Release() {
        const std::lock_guard lock(m_mutex);
        m_holding = false;
        m_changed.notify_all();
    }

    // Keeps a refresh going this long after it counts as finished.
    void SetFinishDelay(std::chrono::nanoseconds delay) { m_finishDelay = delay; }

    // Whether count refreshes have started within the time.
    bool WaitForStarted(std::size_t count, std::chrono::seconds timeout = 30s) const {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_refreshes.size() >= count; });
    }

    // Spins rather than sleeps, to answer within a few hundred nanoseconds.
    bool SpinUntilFinished(std::size_t count, std::chrono::seconds timeout = 30s) const {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (m_finished.load() < count) {
            if (std::chrono::steady_clock::now() > until) return false;
        }
        return true;
    }

    std::size_t Finished() const { return m_finished.load(); }

    std::vector<Refresh> Refreshes() const {
        const std::lock_guard lock(m_mutex);
        return m_refreshes;
    }

    std::vector<EncodedCertificate> Refreshed() const {
        std::vector<EncodedCertificate> certificates;
        for (const Refresh& refresh : Refreshes()) certificates.push_back(refresh.certificate);
        return certificates;
    }

    int MaxRunning() const {
        const std::lock_guard lock(m_mutex);
        return m_maxRunning;
    }

private:
    // Busy-waits rather than sleeping, so delays of tens of nanoseconds hold.
    void Delay() const {
        const auto until = std::chrono::steady_clock::now() + m_finishDelay.load();
        while (std::chrono::steady_clock::now() < until) {
        }
    }

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    mutable std::vector<Refresh> m_refreshes;
    mutable int m_running = 0;
    mutable int m_maxRunning = 0;
    mutable std::atomic<std::size_t> m_finished{0};
    // Atomic because the test sets it while a refresh may be reading it in Delay.
    std::atomic<std::chrono::nanoseconds> m_finishDelay{0ns};
    // Guarded by m_mutex and read in the wait predicate.
    bool m_holding = false;
};

// A manager on a clock the test moves, with an engine that records, over a real PKI: root,
// intermediate, and leaves issued on demand.
class CertificateCacheScheduling : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so a refresh still held after a failed assertion ends
    // at once rather than after its 10 seconds.
    ~CertificateCacheScheduling() override { engine->Release(); }

    // Issued on first use, as "leaf<index>".
    const EncodedCertificate& Leaf(std::size_t index) {
        // Leaves are cached by index, so an index always yields the same DER and therefore the
        // same key.
        auto found = m_leaves.find(index);
        if (found == m_leaves.end()) {
            const IssuedLeaf issued = pki.IssueLeaf("leaf" + std::to_string(index));
            found = m_leaves.emplace(index, ReadDer(issued.certificate)).first;
            EXPECT_FALSE(found->second.empty());
        }
        return found->second;
    }

    // Leaf, then intermediate, then root: each element's issuer is the next one, as the first test
    // checks.
    TestChain ChainOf(std::size_t leaf) { return TestChain({Leaf(leaf), intermediate, root}); }

    void Schedule(const platform::CertificateChain& chain) {
        manager.ScheduleRefresh(chain, engine);
    }

    // The certificates refreshed since the last call, once everything queued so far has run:
    // shown by the chain of a fresh leaf, queued now, coming out last.
    std::vector<EncodedCertificate> RefreshedSinceLastAsked() {
        // Each call takes a new index from 1000 up, so the marker is never already claimed and
        // always queues.
        const EncodedCertificate& marker = Leaf(1000 + m_markers++);
        Schedule(TestChain({marker}));
        std::vector<EncodedCertificate> refreshed;
        const auto until = std::chrono::steady_clock::now() + 30s;
        // Polls every millisecond until the newest recorded refresh is the marker; jobs run in
        // queue order, so everything queued before it has run.
        while ((refreshed = engine->Refreshed()).empty() || refreshed.back() != marker) {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "the marker's refresh never ran";
                return {};
            }
            std::this_thread::sleep_for(1ms);
        }
        // Skips what earlier calls returned, their markers included, and drops this call's marker
        // at the end.
        std::vector<EncodedCertificate> since(
            refreshed.begin() + static_cast<std::ptrdiff_t>(m_seen), refreshed.end() - 1);
        m_seen = refreshed.size();
        return since;
    }

    Sandbox sandbox;
    TestPki pki{sandbox.Root() / "pki"};
    const EncodedCertificate root = ReadDer(pki.RootFile());
    const EncodedCertificate intermediate = ReadDer(pki.Folder() / "intermediate.pem");
    // Starts above zero, away from the special handling of tick 0; atomic because other threads
    // read it through the manager's clock while tests advance it.
    std::atomic<std::uint32_t> tick{5000};
    std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>();
    // Declared after tick and engine, so it is built after them and destroyed before them; its
    // clock reads tick on every call.
    CCertificateCacheManager manager{[this] { return tick.load(); }};
    CertificateCacheManagerTestPeer peer{manager};

private:
    std::map<std::size_t, EncodedCertificate> m_leaves;
    std::size_t m_markers = 0;
    std::size_t m_seen = 0;
};

TEST_F(CertificateCacheScheduling, RefreshesEveryElementWithItsIssuerOffTheCallingThread) {
    ASSERT_FALSE(root.empty());
    ASSERT_FALSE(intermediate.empty());
    Schedule(ChainOf(0));

    // A three-element chain gives three refreshes, one per element, each paired with the next
    // element as its issuer.
    ASSERT_TRUE(engine->WaitForStarted(3));
    const auto refreshes = engine->Refreshes();
    ASSERT_EQ(refreshes.size(), 3u);
    EXPECT_EQ(refreshes[0].certificate, Leaf(0));
    EXPECT_EQ(refreshes[0].issuer, intermediate);
    EXPECT_EQ(refreshes[1].certificate, intermediate);
    EXPECT_EQ(refreshes[1].issuer, root);
    EXPECT_EQ(refreshes[2].certificate, root);
    EXPECT_EQ(refreshes[2].issuer, root) << "the root vouches for itself";
    for (const auto& refresh : refreshes) EXPECT_NE(refresh.thread, std::this_thread::get_id());
}

TEST_F(CertificateCacheScheduling, KeysCertificatesByTheSha1OfTheirDer) {
    Schedule(ChainOf(0));
    ASSERT_TRUE(engine->WaitForStarted(3));

    // Already claimed under exactly that key, so not due again; any other key would be new.
    for (const auto& certificate : {Leaf(0), intermediate, root}) {
        // Keys that scheduling already claimed answer false within the day.
        EXPECT_FALSE(manager.NeedsRefresh(Sha1(certificate)));
    }
}

TEST_F(CertificateCacheScheduling, RefreshesACertificateOncePerDay) {
    Schedule(ChainOf(0));
    // Scheduling the same chain again before a day passes queues nothing.
    Schedule(ChainOf(0));
    EXPECT_EQ(RefreshedSinceLastAsked(),
              (std::vector<EncodedCertificate>{Leaf(0), intermediate, root}));

    // A second leaf under the same issuers adds only itself.
    tick += Day - 1;
    // Leaf(0) is one tick short of a day, so only the new leaf is due.
    Schedule(ChainOf(1));
    Schedule(ChainOf(0));
    EXPECT_EQ(RefreshedSinceLastAsked(), (std::vector<EncodedCertificate>{Leaf(1)}));

    // Now exactly a day after the first refresh, Leaf(0) and both issuers are due again, while
    // Leaf(1), first seen one tick ago, is not.
    tick += 1;
    Schedule(ChainOf(0));
    Schedule(ChainOf(1));
    EXPECT_EQ(RefreshedSinceLastAsked(),
              (std::vector<EncodedCertificate>{Leaf(0), intermediate, root}));
}

TEST_F(CertificateCacheScheduling, RunsJobsOneAtATimeInQueueOrderOnOneWorker) {
    engine->Hold();
    Schedule(ChainOf(0));
    ASSERT_TRUE(engine->WaitForStarted(1));
    // The first chain already claimed the intermediate and root, so each of these chains adds one
    // job, its leaf.
    Schedule(ChainOf(1));
    Schedule(ChainOf(2));
    // The first chain's issuers and both leaves wait behind the held refresh: whatever took one of
    // them before the release would be a second runner, and shows in the engine's count of
    // refreshes running at once, which sees every start of the whole test.
    ASSERT_EQ(peer.JobsNotStarted(), 4u);

    engine->Release();
    ASSERT_TRUE(engine->WaitForStarted(5));
    EXPECT_EQ(engine->Refreshed(),
              (std::vector<EncodedCertificate>{Leaf(0), intermediate, root, Leaf(1), Leaf(2)}));
    EXPECT_EQ(engine->MaxRunning(), 1) << "a job started while another was still running";
    const auto refreshes = engine->Refreshes();
    // Every refresh ran on the thread that ran the first one.
    for (const auto& refresh : refreshes) EXPECT_EQ(refresh.thread, refreshes.front().thread);
}

TEST_F(CertificateCacheScheduling, WorkerEndsWhenIdleAndStartsAgainForNewJobs) {
    // No worker exists before the first job.
    EXPECT_FALSE(peer.WorkerRunning());
    for (std::size_t round = 0; round < 3; ++round) {
        Schedule(ChainOf(round));
        // Round 0 refreshes three certificates and each later round one new leaf, hence round + 3
        // in all.
        ASSERT_TRUE(engine->SpinUntilFinished(round + 3));
        const auto until = std::chrono::steady_clock::now() + 30s;
        // The worker must stop by itself after its last job, before the next round queues one.
        while (peer.WorkerRunning()) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the worker never went idle";
            std::this_thread::sleep_for(1ms);
        }
    }
    EXPECT_EQ(engine->Refreshed(),
              (std::vector<EncodedCertificate>{Leaf(0), intermediate, root, Leaf(1), Leaf(2)}));
}

// A job queued just as the worker runs out of work must still run. The window is a few
// instructions wide, so the rounds sweep the moment the worker finishes across the moment the next
// job arrives.
TEST_F(CertificateCacheScheduling, NoJobIsLostWhenQueuedAsTheWorkerGoesIdle) {
    const TestChain chain({Leaf(0)});
    const auto until = std::chrono::steady_clock::now() + 3s;
    std::size_t rounds = 0;
    Schedule(chain);
    while (std::chrono::steady_clock::now() < until && rounds < 20000) {
        ASSERT_TRUE(engine->SpinUntilFinished(rounds + 1, 10s)) << "job lost in round " << rounds;
        // The finish delay grows by 50 ns a round, up to 3150 ns, then starts over, shifting when
        // the worker looks for more work against when the next Schedule arrives.
        engine->SetFinishDelay(std::chrono::nanoseconds(50 * (rounds % 64)));
        // A full day later the same leaf is due again, so each round queues exactly one job.
        tick += Day;
        Schedule(chain);
        ++rounds;
    }
    EXPECT_TRUE(engine->SpinUntilFinished(rounds + 1, 10s)) << "last job lost";
}

// Eight transfer threads over chains sharing their issuers and leaves, some asking about a key
// directly, while the clock moves (never by a whole interval): each certificate is claimed exactly
// once, by a direct caller or by a queued refresh.
TEST_F(CertificateCacheScheduling, ConcurrentCallersClaimEachCertificateOnce) {
    constexpr std::size_t Threads = 8;
    constexpr std::size_t Calls = 400;
    std::vector<EncodedCertificate> certificates{intermediate, root};
    for (std::size_t leaf = 0; leaf < 12; ++leaf) certificates.push_back(Leaf(leaf));
    std::vector<std::string> keys;
    for (const auto& certificate : certificates) keys.push_back(Sha1(certificate));

    std::mutex claimsLock;
    std::map<std::string, int> claims;
    std::latch start(Threads);
    std::vector<std::thread> callers;
    for (std::size_t thread = 0; thread < Threads; ++thread) {
        callers.emplace_back([&, thread] {
            start.arrive_and_wait();
            for (std::size_t call = 0; call < Calls; ++call) {
                // 3200 single-tick steps in all stay far below Day, so no key falls due a second
                // time.
                tick.fetch_add(1);
                // Any of the 14 certificates, issuers included, for direct questions.
                const std::size_t which = (thread * 5 + call) % certificates.size();
                if (call % 3 != 0) {
                    // Only the twelve leaves, each scheduled with its real issuers.
                    const std::size_t leaf = 2 + (thread + call) % (certificates.size() - 2);
                    Schedule(TestChain({certificates[leaf], intermediate, root}));
                } else if (manager.NeedsRefresh(keys[which])) {
                    const std::lock_guard lock(claimsLock);
                    ++claims[keys[which]];
                }
            }
        });
    }
    for (auto& caller : callers) caller.join();

    // Waits, through a marker, for every queued job to run, then counts each worker refresh as a
    // claim.
    for (const auto& certificate : RefreshedSinceLastAsked()) ++claims[Sha1(certificate)];
    for (std::size_t index = 0; index < keys.size(); ++index) {
        EXPECT_EQ(claims[keys[index]], 1) << "certificate " << index;
    }
    // Every key was already inserted above, so a larger map means some key outside the fourteen
    // was claimed.
    EXPECT_EQ(claims.size(), keys.size());
    EXPECT_EQ(engine->MaxRunning(), 1);
}

TEST(CertificateCacheInstance, IsOneObjectWhoeverAsksFirst) {
    constexpr std::size_t Threads = 8;
    std::latch start(Threads);
    std::vector<CCertificateCacheManager*> seen(Threads);
    std::vector<std::thread> callers;
    for (std::size_t thread = 0; thread < Threads; ++thread) {
        callers.emplace_back([&, thread] {
            start.arrive_and_wait();
            // Every thread calls Instance at the same moment, so first use is contested.
            seen[thread] = &CCertificateCacheManager::Instance();
        });
    }
    for (auto& caller : callers) caller.join();
    for (auto* manager : seen) EXPECT_EQ(manager, &CCertificateCacheManager::Instance());
}

// One key asked about at successive ticks: whether each answer says a refresh is due.
struct DueCase {
    const char* name;
    // Ticks are visited in order, and each ask that answers true also records a refresh at its
    // tick.
    std::vector<std::pair<std::uint32_t, bool>> asks;  // tick, expected answer

    friend std::ostream& operator<<(std::ostream& out, const DueCase& row) {
        return out << row.name;
    }
};

class CertificateCacheDue : public ::testing::TestWithParam<DueCase> {};

TEST_P(CertificateCacheDue, AnswersByTheAgeOfTheLastRefresh) {
    std::uint32_t tick = 0;
    // A plain local tick is enough, since nothing is scheduled and only this thread reads it.
    CCertificateCacheManager manager([&] { return tick; });
    for (const auto& [at, due] : GetParam().asks) {
        tick = at;
        EXPECT_EQ(manager.NeedsRefresh("key"), due) << "at tick " << at;
    }
}

// Sixteen ticks below the 32-bit wrap, so adding Day wraps round; the cases expect ages measured
// across the wrap, with 0x10 counting as 32 ticks later.
constexpr std::uint32_t NearWrap = 0xFFFF'FFF0;

// In AtTheIntervalAndFromThen, the ask at 1000 + Day is due and restarts the count, so 1000 + Day
// + 1 is not due and 1000 + 2 * Day is. In RefreshedAtTickZero, 0u - Day wraps to one day before
// zero, so tick 0 falls exactly one interval later.
INSTANTIATE_TEST_SUITE_P(
    Ticks, CertificateCacheDue,
    ::testing::Values(
        DueCase{"FirstSightOnly", {{1000, true}, {1000, false}}},
        DueCase{"JustWithinTheInterval", {{1000, true}, {1000 + Day - 1, false}}},
        DueCase{
            "AtTheIntervalAndFromThen",
            {{1000, true}, {1000 + Day, true}, {1000 + Day + 1, false}, {1000 + 2 * Day, true}}},
        DueCase{"AcrossTheWrap", {{NearWrap, true}, {0x10, false}, {NearWrap + Day - 1, false}}},
        DueCase{"DueAcrossTheWrap",
                {{NearWrap, true}, {NearWrap + Day, true}, {NearWrap + Day + 5, false}}},
        // A refresh at tick 0 counts from tick 1, never as "not yet refreshed".
        DueCase{"FirstSeenAtTickZero", {{0, true}, {5, false}, {Day, false}, {Day + 1, true}}},
        DueCase{"RefreshedAtTickZero", {{0u - Day, true}, {0, true}, {5, false}, {Day + 1, true}}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CertificateCacheInterval, IsFixedForAnEntryWhenFirstSeen) {
    std::uint32_t tick = 1000;
    CCertificateCacheManager manager([&] { return tick; });
    CertificateCacheManagerTestPeer peer(manager);

    // Each entry keeps the interval in force when it is first seen: once gets 0, short gets 10.
    peer.SetRefreshInterval(0);
    EXPECT_TRUE(manager.NeedsRefresh("once"));
    peer.SetRefreshInterval(10);
    EXPECT_TRUE(manager.NeedsRefresh("short"));
    peer.SetRefreshInterval(Day);

    tick += 10;
    // Ten ticks on, short is due under its own interval of 10, even though the interval is now a
    // day.
    EXPECT_TRUE(manager.NeedsRefresh("short"));
    // Offsets span the whole 32-bit range, so no age ever brings once due again.
    for (const std::uint32_t later : {1u, Day, 0x8000'0000u, 0xFFFF'FFFFu}) {
        tick = 1000 + later;
        EXPECT_FALSE(manager.NeedsRefresh("once")) << "an interval of 0 means never again";
    }
}

}  // namespace
