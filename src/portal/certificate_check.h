#pragma once

#include <memory>
#include <string>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "platform/certificate_chain_engine.h"

// What the certificate check of one transfer judges against: the name the server's certificate
// must carry (empty: any) and the machine's chain engine. Outlives the transfer's handshakes.
struct CertificateCheckTarget {
    std::string hostName;
    std::shared_ptr<const platform::CertificateChainEngine> chains;
};

// TLS context hook of every transfer: replaces the TLS library's own chain check by
// SSL_Cert_Verify_Callback, with target (a CertificateCheckTarget) as its argument.
CURLcode InstallCertificateCheck(CURL* handle, void* sslContext, void* target);

// Judges the server's certificate; 1 accepts it, 0 fails the handshake.
// Threads: runs on the thread of the transfer; transfers on several threads may call it at once.
int SSL_Cert_Verify_Callback(X509_STORE_CTX* context, void* target);
