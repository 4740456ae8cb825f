#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/certificate_chain_engine.h"
#include "platform/publisher_anchors.h"
#include "platform/publisher_judge.h"

namespace portal {

// How the setup judges the publisher who signed a package: the chain for code signing through the
// machine's chain engine, against the publishers the machine's anchor store lists, when it lists
// any (then only those are trusted), and the machine's trust store otherwise; then revocation,
// read from the same CRL cache as for servers and by the same rule (nothing cached is not
// revoked), with a refresh of what is due queued with CCertificateCacheManager.
// The store is read once, at the first judgement, and kept: a judge lives for one run.
// Threads: any number of judgements at once.
class PublisherCertificateJudge : public platform::PublisherJudge {
public:
    PublisherCertificateJudge(std::shared_ptr<const platform::CertificateChainEngine> chains,
                              std::shared_ptr<const platform::PublisherAnchorStore> anchors);

    platform::PublisherVerdict Judge(const platform::EncodedCertificate& signer,
                                     const std::vector<platform::EncodedCertificate>& presented,
                                     const std::function<bool()>& keepReading,
                                     std::string& problem) const override;

private:
    // The store's list as the first judgement found it; read again while a reading was stopped.
    platform::PublisherAnchors ReadAnchors(const std::function<bool()>& keepReading) const;

    const std::shared_ptr<const platform::CertificateChainEngine> m_chains;
    const std::shared_ptr<const platform::PublisherAnchorStore> m_store;
    mutable std::mutex m_anchorsLock;
    mutable platform::PublisherAnchors m_anchors;  // guarded by m_anchorsLock
};

}  // namespace portal
