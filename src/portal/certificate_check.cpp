/*
 * Judges a server certificate during the TLS handshake and builds the HTTPS client that applies
 * this judgement. Accept hands the leaf, the presented chain and the host name to
 * ServerCertificateCheck, using the shared chain engine, and logs the findings only when it
 * rejects.
 */
#include "portal/certificate_check.h"

#include "logging/global_logger.h"
#include "portal/server_certificate_check.h"

namespace portal {

PortalCertificateJudge::PortalCertificateJudge(
    std::shared_ptr<const platform::CertificateChainEngine> chains)
    : m_chains(std::move(chains)) {}

// The lines keep the name of the TLS callback that asks for the judgement.
bool PortalCertificateJudge::Accept(const platform::EncodedCertificate& leaf,
                                    const std::vector<platform::EncodedCertificate>& presented,
                                    const std::string& hostName) const {
    // Starts false, so an empty leaf is rejected without any evaluation.
    bool verified = false;
    if (!leaf.empty()) {
        ServerCertificateCheck judgement(leaf, hostName);
        judgement.Evaluate(m_chains, presented);
        verified = judgement.Verified();
        if (!verified)
            SETUP_LOG(logging::file_only) << "SSL_Cert_Verify_Callback " << judgement.Findings();
    }
    // Also reached for an empty leaf, which has no findings line of its own.
    if (!verified)
        SETUP_LOG(logging::file_only) << "SSL_Cert_Verify_Callback bCertVerifiedSuccess:" << 0;
    return verified;
}

// Each client gets a judge of its own, and every judge shares the same chain engine.
platform::HttpsClient PortalHttpsClient(
    std::shared_ptr<const platform::CertificateChainEngine> chains) {
    return platform::HttpsClient(std::make_shared<PortalCertificateJudge>(std::move(chains)));
}

}  // namespace portal
