#include "portal/certificate_check.h"

#include <vector>

#include <openssl/err.h>

#include "logging/global_logger.h"
#include "portal/server_certificate_check.h"

namespace {

platform::EncodedCertificate Encode(X509* certificate) {
    unsigned char* bytes = nullptr;
    const int length = i2d_X509(certificate, &bytes);
    if (length <= 0) return {};
    platform::EncodedCertificate encoded(bytes, bytes + length);
    OPENSSL_free(bytes);
    return encoded;
}

// The certificates the server sent besides its own; they only help to find issuers.
std::vector<platform::EncodedCertificate> Presented(X509_STORE_CTX* context, X509* leaf) {
    std::vector<platform::EncodedCertificate> presented;
    STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(context);
    for (int i = 0; sent != nullptr && i < sk_X509_num(sent); ++i) {
        X509* certificate = sk_X509_value(sent, i);
        if (X509_cmp(certificate, leaf) != 0) presented.push_back(Encode(certificate));
    }
    return presented;
}

}  // namespace

CURLcode InstallCertificateCheck(CURL*, void* sslContext, void* target) {
    SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext), &SSL_Cert_Verify_Callback,
                                     target);
    return CURLE_OK;
}

int SSL_Cert_Verify_Callback(X509_STORE_CTX* context, void* target) {
    // The judgement meets expected failures (no cached list, say) that leave entries in the TLS
    // library's error queue; the transfer library reads the first entry to tell a rejected
    // certificate from a broken connection, so none of them may outlive the callback.
    ERR_set_mark();
    const auto& check = *static_cast<const CertificateCheckTarget*>(target);
    X509* const leaf = X509_STORE_CTX_get0_cert(context);
    platform::EncodedCertificate encoded = leaf != nullptr ? Encode(leaf) : platform::EncodedCertificate{};
    bool verified = false;
    if (!encoded.empty()) {
        ServerCertificateCheck judgement(std::move(encoded), check.hostName);
        judgement.Evaluate(check.chains, Presented(context, leaf));
        verified = judgement.Verified();
        if (!verified) SETUP_LOG(file_only) << "SSL_Cert_Verify_Callback " << judgement.Findings();
    }
    if (!verified) SETUP_LOG(file_only) << "SSL_Cert_Verify_Callback bCertVerifiedSuccess:" << 0;
    // The handshake takes this context's error as its verification result: the transfer library
    // fails on anything but "OK" even when the callback accepted, and reports a rejection as a
    // peer verification failure only when the error says so.
    X509_STORE_CTX_set_error(context, verified ? X509_V_OK : X509_V_ERR_CERT_REJECTED);
    ERR_pop_to_mark();
    return verified ? 1 : 0;
}
