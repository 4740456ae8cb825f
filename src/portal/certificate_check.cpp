#include "portal/certificate_check.h"

#include <memory>
#include <string>

#include <openssl/x509v3.h>

#include "logging/global_logger.h"

namespace {

// The machine's trust store, read once from the TLS library's default paths, so SSL_CERT_FILE and
// SSL_CERT_DIR apply. Rebuilding it costs more than a handshake; lookups in it are thread-safe.
X509_STORE* TrustStore() {
    static X509_STORE* const store = [] {
        X509_STORE* created = X509_STORE_new();
        if (created != nullptr) X509_STORE_set_default_paths(created);
        return created;
    }();
    return store;
}

void SetExpectedName(X509_VERIFY_PARAM* parameters, const std::string& hostName) {
    if (hostName.empty()) return;
    // An address is matched against the certificate's IP entries, anything else against its DNS
    // names; a name with a port is neither and never matches.
    if (X509_VERIFY_PARAM_set1_ip_asc(parameters, hostName.c_str()) == 1) return;
    X509_VERIFY_PARAM_set1_host(parameters, hostName.c_str(), hostName.size());
}

// The leaf must chain to a trusted root for server authentication, be within its validity and
// carry the expected name. The other certificates the server sent only help to find the chain;
// trust comes from the store alone.
bool IsTrustedServerCertificate(X509* leaf, STACK_OF(X509)* presented, const std::string& hostName) {
    const std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> check(
        X509_STORE_CTX_new(), &X509_STORE_CTX_free);
    if (!check || TrustStore() == nullptr ||
        X509_STORE_CTX_init(check.get(), TrustStore(), leaf, presented) != 1) {
        return false;
    }
    X509_STORE_CTX_set_purpose(check.get(), X509_PURPOSE_SSL_SERVER);
    SetExpectedName(X509_STORE_CTX_get0_param(check.get()), hostName);
    return X509_verify_cert(check.get()) == 1;
}

}  // namespace

CURLcode InstallCertificateCheck(CURL*, void* sslContext, void* hostName) {
    SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext), &SSL_Cert_Verify_Callback,
                                     hostName);
    return CURLE_OK;
}

int SSL_Cert_Verify_Callback(X509_STORE_CTX* context, void* hostName) {
    X509* const leaf = X509_STORE_CTX_get0_cert(context);
    const std::string name = hostName != nullptr ? static_cast<const char*>(hostName) : "";
    const bool verified = leaf != nullptr && i2d_X509(leaf, nullptr) > 0 &&
                          IsTrustedServerCertificate(leaf, X509_STORE_CTX_get0_untrusted(context), name);
    if (!verified) {
        SETUP_LOG(file_only) << "SSL_Cert_Verify_Callback bCertVerifiedSuccess:" << 0;
    }
    // The handshake reports this context's error as its verification result; the transfer
    // library fails on anything but "OK" even when the callback accepted.
    X509_STORE_CTX_set_error(context, verified ? X509_V_OK : X509_V_ERR_CERT_REJECTED);
    return verified ? 1 : 0;
}
