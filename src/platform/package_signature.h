#pragma once

#include <string>
#include <vector>

#include "platform/certificate_chain_engine.h"

namespace platform {

// Who signed a package's manifest, as its signature tells.
struct PackageSigner {
    EncodedCertificate certificate;             // the one whose key made the signature
    std::vector<EncodedCertificate> presented;  // the others the signature carries
    std::string subject;                        // the certificate's subject, for people to read
};

// Checks signature (a detached CMS signature in DER) against the bytes of manifest: exactly one
// signer, a SHA-2 digest, the signer's certificate carried inside, and a signature that fits
// manifest. Fills signer and returns true then; false for anything else. Nothing about the
// signer's trust is judged here.
bool VerifyManifestSignature(const std::string& manifest, const std::string& signature,
                             PackageSigner& signer);

}  // namespace platform
