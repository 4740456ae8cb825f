#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <openssl/x509.h>

#include "platform/certificate_chain_engine.h"

namespace platform {

// The chain engine on OpenSSL: chains against the trust store of OpenSSL's default paths (so
// SSL_CERT_FILE and SSL_CERT_DIR apply), or a publisher file for code signing, revocation from
// CRLs cached on disk, one file per issuer. Code-signing chains are judged at OpenSSL's
// authentication level 2: no MD5 or SHA-1 signature, no key weaker than RSA of 2048 bits.
// Threads: the store is read once, on first use, and only read after that; any thread may build
// chains and refresh at the same time.
class OpenSslChainEngine : public CertificateChainEngine {
public:
    struct FreeCertificate {
        void operator()(X509* certificate) const { X509_free(certificate); }
    };
    using CertificatePtr = std::unique_ptr<X509, FreeCertificate>;

    OpenSslChainEngine();
    ~OpenSslChainEngine() override;

    std::unique_ptr<CertificateChain> BuildChain(const EncodedCertificate& leaf,
                                                 const std::vector<EncodedCertificate>& presented,
                                                 const std::string& hostName) const override;
    std::shared_ptr<const TrustAnchors> ReadAnchors(const std::string& pemText,
                                                    const std::function<bool()>& keepReading,
                                                    std::string& problem) const override;
    std::unique_ptr<CertificateChain> BuildPublisherChain(
        const EncodedCertificate& signer, const std::vector<EncodedCertificate>& presented,
        const TrustAnchors* anchors) const override;
    void RefreshRevocation(const EncodedCertificate& certificate, const EncodedCertificate& issuer,
                           const std::atomic<bool>* stop) const override;

private:
    struct Purpose;

    X509_STORE* TrustStore() const;
    std::unique_ptr<CertificateChain> Build(const EncodedCertificate& leaf,
                                            const std::vector<EncodedCertificate>& presented,
                                            X509_STORE* store, STACK_OF(X509) * anchors,
                                            const Purpose& purpose) const;
    // The certificate behind an encoding, decoded once and shared after that.
    CertificatePtr Parse(const EncodedCertificate& encoded) const;

    const std::string m_crlFolder;
    mutable std::once_flag m_storeRead;
    mutable X509_STORE* m_store = nullptr;
    mutable std::mutex m_decodedLock;
    mutable std::map<std::string, CertificatePtr>
        m_decoded;  // by encoding; guarded by m_decodedLock
};

}  // namespace platform
