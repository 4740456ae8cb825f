/*
 * Judges a package signer's certificate. Judge fetches the anchor list through ReadAnchors, builds
 * a chain from the signer, the presented certificates and those anchors, then runs JudgePolicies.
 * Only when JudgePolicies yields Trusted does it queue a cache refresh and let JudgeRevocation
 * decide. Each helper returns the first non-Trusted verdict it meets, so the order of its checks
 * fixes which verdict wins. The cached anchor list is the only state judgements share, and it is
 * guarded by its lock.
 */
#include "portal/publisher_certificate_judge.h"

#include "portal/certificate_cache_manager.h"

namespace portal {

namespace status = platform::chain_status;
using platform::PublisherVerdict;

namespace {

// A chain that is not sound, or ends where nobody trusts, is untrusted whatever else it is.
PublisherVerdict JudgePolicies(const platform::CertificateChain& chain) {
    // Structure is read once and reused below, so a chain that merely has the wrong usage still
    // passes on to the root check.
    const std::uint32_t structure = chain.Evaluate(platform::ChainPolicy::Structure);
    if (structure == status::WeakCryptography) return PublisherVerdict::WeakCryptography;
    if (structure != status::Ok && structure != status::WrongUsage)
        return PublisherVerdict::Untrusted;
    // Root trust comes before the usage verdict, so a wrong-usage chain ending at an untrusted
    // root reports Untrusted, not NotForCodeSigning.
    if (chain.Evaluate(platform::ChainPolicy::RootTrust) != status::Ok)
        return PublisherVerdict::Untrusted;
    if (structure == status::WrongUsage) return PublisherVerdict::NotForCodeSigning;
    // Time is judged last, so Expired is reported only for a chain that is otherwise sound and
    // trusted.
    if (chain.Evaluate(platform::ChainPolicy::TimeValidity) != status::Ok)
        return PublisherVerdict::Expired;
    return PublisherVerdict::Trusted;
}

// The same rule as for servers: what is not cached counts as not revoked, and the refresh queued
// now has it ready for the next installation.
PublisherVerdict JudgeRevocation(const platform::CertificateChain& chain) {
    // The root vouches for itself; its own status is never asked.
    for (std::size_t element = 0; element + 1 < chain.Length(); ++element) {
        // For a chain of length 3, elements 0 and 1 are read. A chain of length 0 or 1 runs no
        // iteration and counts as Trusted.
        const std::uint32_t result = chain.CachedRevocation(element);
        if (result == status::Ok || result == status::RevocationOffline) continue;
        // The first element that is neither Ok nor offline decides the verdict. Later elements are
        // not read.
        return result == status::Revoked ? PublisherVerdict::Revoked
                                         : PublisherVerdict::RevocationFailed;
    }
    return PublisherVerdict::Trusted;
}

}  // namespace

PublisherCertificateJudge::PublisherCertificateJudge(
    std::shared_ptr<const platform::CertificateChainEngine> chains,
    std::shared_ptr<const platform::PublisherAnchorStore> anchors)
    : m_chains(std::move(chains)), m_store(std::move(anchors)) {}

platform::PublisherAnchors PublisherCertificateJudge::ReadAnchors(
    const std::function<bool()>& keepReading) const {
    // The lock is held across the store read, so concurrent first judgements wait, and the store
    // is read by one of them at a time.
    const std::lock_guard lock(m_anchorsLock);
    // A reading that came back with read false is not kept as done, so the next judgement tries
    // the store again.
    if (!m_anchors.read) m_anchors = m_store->Read(keepReading);
    return m_anchors;
}

PublisherVerdict PublisherCertificateJudge::Judge(
    const platform::EncodedCertificate& signer,
    const std::vector<platform::EncodedCertificate>& presented,
    const std::function<bool()>& keepReading, std::string& problem) const {
    if (!m_chains || !m_store || signer.empty()) return PublisherVerdict::Untrusted;
    const platform::PublisherAnchors anchors = ReadAnchors(keepReading);
    // A stopped reading gives Untrusted without a problem text. The problem out-parameter is
    // written only for an unusable publishers file.
    if (!anchors.read) return PublisherVerdict::Untrusted;
    if (!anchors.problem.empty()) {
        problem = anchors.problem;
        return PublisherVerdict::PublishersFileUnusable;
    }
    // The anchors' certificates are passed as a raw pointer, and the store's list stays owned by
    // the anchors value.
    const auto chain = m_chains->BuildPublisherChain(signer, presented, anchors.certificates.get());
    if (!chain) return PublisherVerdict::Untrusted;
    if (const PublisherVerdict verdict = JudgePolicies(*chain);
        verdict != PublisherVerdict::Trusted)
        return verdict;
    // The refresh is queued before the cached statuses are read, so even a Revoked or
    // RevocationFailed verdict leaves a refresh behind for the next installation.
    CCertificateCacheManager::Instance().ScheduleRefresh(*chain, m_chains);
    return JudgeRevocation(*chain);
}

}  // namespace portal
