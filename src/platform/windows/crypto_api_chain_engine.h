#pragma once

#include "platform/certificate_chain_engine.h"

namespace platform {

// The chain engine of Windows (crypt32): chains against the machine's certificate stores, each
// property judged by the SSL policy with the others ignored, revocation read from the system's
// URL cache only and refreshed into it by the system's own retrieval (cryptnet). Code-signing
// chains end at a publishers file's certificate when one is given, and are judged like on every
// platform: no MD5 or SHA-1 signature, no key weaker than RSA of 2048 bits.
// Threads: holds nothing between calls; any thread may build chains and refresh at the same time.
class CryptoApiChainEngine : public CertificateChainEngine {
public:
    std::unique_ptr<CertificateChain> BuildChain(const EncodedCertificate& leaf,
                                                 const std::vector<EncodedCertificate>& presented,
                                                 const std::string& hostName) const override;
    std::shared_ptr<const TrustAnchors> ReadAnchors(const std::string& pemText,
                                                    const std::function<bool()>& keepReading,
                                                    std::string& problem) const override;
    std::unique_ptr<CertificateChain> BuildPublisherChain(
        const EncodedCertificate& signer, const std::vector<EncodedCertificate>& presented,
        const TrustAnchors* anchors) const override;
    // crypt32's hook for cancelling a retrieval is a stub that ends the process under Wine, so
    // the fetch is never interrupted: stop is asked before and after it, and a set flag ends a
    // refresh within the 30 seconds a fetch may take.
    void RefreshRevocation(const EncodedCertificate& certificate, const EncodedCertificate& issuer,
                           const std::atomic<bool>* stop) const override;
};

}  // namespace platform
