#pragma once

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

// TLS context hook of every transfer: replaces the TLS library's own chain check by
// SSL_Cert_Verify_Callback, judging against hostName (a NUL-terminated string that outlives the
// transfer; empty skips the name check).
CURLcode InstallCertificateCheck(CURL* handle, void* sslContext, void* hostName);

// Judges the server's certificate; 1 accepts it, 0 fails the handshake.
// Threads: runs on the thread of the transfer; transfers on several threads may call it at once.
int SSL_Cert_Verify_Callback(X509_STORE_CTX* context, void* hostName);
