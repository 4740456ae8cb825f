#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/certificate_chain_engine.h"
#include "platform/publisher_judge.h"

// How the setup judges the publisher who signed a package: the chain for code signing through the
// machine's chain engine, against /etc/quarn-setup/publishers.pem when that file exists (then
// only its certificates are trusted) and the machine's trust store otherwise; then revocation,
// read from the same CRL cache as for servers and by the same rule (nothing cached is not
// revoked), with a refresh of what is due queued with CCertificateCacheManager.
// Threads: any number of judgements at once.
class PublisherCertificateJudge : public platform::PublisherJudge {
public:
    explicit PublisherCertificateJudge(std::shared_ptr<const platform::CertificateChainEngine> chains);

    platform::PublisherVerdict Judge(const platform::EncodedCertificate& signer,
                                     const std::vector<platform::EncodedCertificate>& presented) const override;

private:
    const std::shared_ptr<const platform::CertificateChainEngine> m_chains;
};

// The publisher file, under QUARN_PLATFORM_ROOT when that is set.
std::string PublishersFilePath();
