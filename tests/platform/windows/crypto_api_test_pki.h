#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/certificate_chain_engine.h"

// What a certificate made for a test looks like; the defaults make a server leaf of RSA 2048 bits,
// signed with SHA-256, valid from an hour ago for a month.
struct TestCertificateOptions {
    enum class Usage { ServerAuth, ClientAuthOnly, CodeSigning, Unlimited };  // Unlimited: no EKU

    std::vector<std::string> dnsNames{};
    std::vector<std::string> ipAddresses{};  // dotted IPv4
    std::int64_t validFrom = -3600;          // seconds from now
    std::int64_t validUntil = 30 * 24 * 3600;
    Usage usage = Usage::ServerAuth;
    bool signsDigitally = true;          // false: the key usage names key encipherment only
    std::string crlDistributionPoint{};  // a URL; none when empty
    unsigned rsaBits = 2048;
    std::string signatureDigest = "SHA256";  // what the issuer signs with: "SHA1" or "MD5" too
};

// A certificate authority that signs with a key only this process holds.
class TestAuthority {
public:
    virtual ~TestAuthority() = default;
    virtual const platform::EncodedCertificate& Certificate() const = 0;

    // A certificate this authority issues; a CA certificate when ca is true.
    virtual platform::EncodedCertificate Issue(const std::string& commonName,
                                               const TestCertificateOptions& options,
                                               bool ca = false) = 0;
    // An intermediate authority of this one.
    virtual std::unique_ptr<TestAuthority> IssueAuthority(const std::string& commonName) = 0;
    // A revocation list of this authority, current from an hour ago for a day, revoking the
    // certificates given.
    virtual std::vector<unsigned char> IssueCrl(
        const std::vector<platform::EncodedCertificate>& revoked) = 0;
};

// A self-signed root; made with the platform's own cryptography, so nothing outside the test
// program is needed.
std::unique_ptr<TestAuthority> MakeTestRoot(const std::string& commonName);

// PEM text of the certificates, one block each.
std::string PemOf(const std::vector<platform::EncodedCertificate>& certificates);
