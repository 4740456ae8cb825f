#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/certificate_chain_engine.h"

namespace portal {

// One judgement of a server's certificate: the chain for server authentication, four policy
// evaluations (structure, root trust, time, name), then revocation from cached data only.
// Threads: made, run and dropped on the thread of one handshake.
class ServerCertificateCheck {
public:
    ServerCertificateCheck(platform::EncodedCertificate leaf, std::string name);

    // Runs the evaluation; false when it ended with a failure of its own. presented are the
    // other certificates the server sent, which help to find issuers but are never trusted.
    bool Evaluate(const std::shared_ptr<const platform::CertificateChainEngine>& chains,
                  const std::vector<platform::EncodedCertificate>& presented);

    // Accepted only when every evaluation passed and nothing is revoked.
    bool Verified() const;
    // The findings, for the log.
    std::string Findings() const;

private:
    bool EvaluatePolicies(const platform::CertificateChain& chain);
    bool CheckRevocation(const platform::CertificateChain& chain,
                         const std::shared_ptr<const platform::CertificateChainEngine>& chains);

    const platform::EncodedCertificate certificate;
    const std::string hostName;
    bool timeValid = true;
    bool nameValid = true;
    bool revoked = false;
    bool rootTrusted = true;
    bool chainError = false;
    bool revocationError = false;
};

}  // namespace portal
