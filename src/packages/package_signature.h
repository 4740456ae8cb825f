#pragma once

#include <string>
#include <vector>

#include "platform/certificate_chain_engine.h"

namespace packages {

// Who signed a package's manifest, as its signature tells.
struct PackageSigner {
    platform::EncodedCertificate certificate;             // the one whose key made the signature
    std::vector<platform::EncodedCertificate> presented;  // the others the signature carries
    std::string subject;  // the certificate's subject, for people to read
    // Empty, or why the certificate's key is too weak to trust whoever holds it.
    std::string weakKey;
};

// The least security, in bits, a publisher's key and the digests of its signatures must give:
// RSA of 2048 bits, EC of 224, SHA-224 and up. RSA-1024, SHA-1 and MD5 give less.
inline constexpr int kMinSecurityBits = 112;

// Checks signature (a detached CMS signature in DER) against the bytes of manifest: exactly one
// signer, a SHA-2 digest, the signer's certificate carried inside with a key of kMinSecurityBits
// at least, and a signature that fits manifest. Fills signer and returns true then; false for
// anything else, and problem then says what is wrong, in an administrator's words. Nothing about
// the signer's trust is judged here, beyond noting a key weaker than kMinSecurityBits.
bool VerifyManifestSignature(const std::string& manifest, const std::string& signature,
                             PackageSigner& signer, std::string& problem);

}  // namespace packages
