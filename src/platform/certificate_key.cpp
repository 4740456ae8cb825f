/*
 * Derives a key for one certificate: the SHA-1 digest of its DER bytes or, when digesting fails,
 * the raw content bytes of its serial number.
 */
#include "platform/certificate_key.h"

#include <memory>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace platform {
namespace {

std::string SerialOf(const EncodedCertificate& certificate) {
    const unsigned char* cursor = certificate.data();
    // d2i_X509 moves cursor past what it parsed; the parsed certificate is freed on every return.
    const std::unique_ptr<X509, decltype(&X509_free)> parsed(
        d2i_X509(nullptr, &cursor, static_cast<long>(certificate.size())), &X509_free);
    // Bytes that do not parse as a certificate yield an empty key.
    if (!parsed) return {};
    const ASN1_INTEGER* serial = X509_get0_serialNumber(parsed.get());
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(serial)),
                       static_cast<std::size_t>(ASN1_STRING_length(serial)));
}

}  // namespace

std::string CertificateKey(const EncodedCertificate& certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(certificate.data(), certificate.size(), digest, &size, EVP_sha1(), nullptr) ==
        1) {
        return std::string(reinterpret_cast<const char*>(digest), size);
    }
    return SerialOf(certificate);
}

}  // namespace platform
