/*
 * i2d_X509 allocates the DER bytes itself; they are copied out and then freed, and a failed
 * encoding gives an empty result.
 */
#include "platform/x509_encoding.h"

namespace platform {

EncodedCertificate Encode(X509* certificate) {
    unsigned char* bytes = nullptr;
    const int length = i2d_X509(certificate, &bytes);
    if (length <= 0) return {};
    EncodedCertificate encoded(bytes, bytes + length);
    OPENSSL_free(bytes);
    return encoded;
}

}  // namespace platform
