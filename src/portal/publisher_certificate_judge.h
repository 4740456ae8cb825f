#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/certificate_chain_engine.h"
#include "platform/publisher_judge.h"

// How the setup judges the publisher who signed a package: the chain for code signing through the
// machine's chain engine, against /etc/quarn-setup/publishers.pem when that file exists (then
// only its certificates are trusted) and the machine's trust store otherwise; then revocation,
// read from the same CRL cache as for servers and by the same rule (nothing cached is not
// revoked), with a refresh of what is due queued with CCertificateCacheManager.
// The publishers file is read once, at the first judgement, and kept: a judge lives for one run.
// Threads: any number of judgements at once.
class PublisherCertificateJudge : public platform::PublisherJudge {
public:
    explicit PublisherCertificateJudge(
        std::shared_ptr<const platform::CertificateChainEngine> chains);

    platform::PublisherVerdict Judge(const platform::EncodedCertificate& signer,
                                     const std::vector<platform::EncodedCertificate>& presented,
                                     const std::function<bool()>& keepReading,
                                     std::string& problem) const override;

private:
    // The publishers file as the first judgement found it.
    struct Anchors {
        bool read = false;  // false: not yet, or its reading was stopped
        std::shared_ptr<const platform::TrustAnchors>
            certificates;     // null: the machine's trust store
        std::string problem;  // why the file cannot be used; empty when it can
    };

    Anchors ReadAnchors(const std::function<bool()>& keepReading) const;

    const std::shared_ptr<const platform::CertificateChainEngine> m_chains;
    mutable std::mutex m_anchorsLock;
    mutable Anchors m_anchors;  // guarded by m_anchorsLock
};

// The most a publishers file may hold: thousands of certificates, far more than any machine trusts.
inline constexpr std::size_t kMaxPublishersFileBytes = 16 << 20;

// The publisher file, under QUARN_PLATFORM_ROOT when that is set.
std::string PublishersFilePath();
