#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/certificate_chain_engine.h"
#include "platform/https_client.h"

namespace portal {

// How the setup judges the certificate of every server it talks to: the chain against the
// machine's trust store with its four evaluations and the cached revocation state (a refresh
// queued with CCertificateCacheManager), and, for a rejection, the findings in the log.
// Threads: any number of handshakes at once.
class PortalCertificateJudge : public platform::ServerCertificateJudge {
public:
    explicit PortalCertificateJudge(std::shared_ptr<const platform::CertificateChainEngine> chains);

    bool Accept(const platform::EncodedCertificate& leaf,
                const std::vector<platform::EncodedCertificate>& presented,
                const std::string& hostName) const override;

private:
    const std::shared_ptr<const platform::CertificateChainEngine> m_chains;
};

// The client every transfer of the setup uses: HTTPS, every server judged as above.
platform::HttpsClient PortalHttpsClient(
    std::shared_ptr<const platform::CertificateChainEngine> chains);

}  // namespace portal
