#pragma once

#include <vector>

#include "platform/certificate_chain_engine.h"

namespace platform {

// What the machine makes of the publisher who signed a package.
enum class PublisherVerdict {
    Trusted,
    Untrusted,          // no chain to a trusted root, or a chain that is not sound
    Expired,            // a certificate of the chain is outside its validity
    NotForCodeSigning,  // the certificate is not one for signing code
    Revoked,            // a certificate of the chain is revoked, by the cached revocation lists
    RevocationFailed,   // the cached revocation data could not be read for what it says
};

// Judges the certificate that signed a package, for code signing. The installer hands it the
// signer as the signature carries it; the judgement (trust anchors, revocation) is the caller's.
// Threads: any number of judgements at once.
class PublisherJudge {
public:
    virtual ~PublisherJudge() = default;

    // presented are the other certificates the signature carries: they help to find issuers and
    // are never trusted for it.
    virtual PublisherVerdict Judge(const EncodedCertificate& signer,
                                   const std::vector<EncodedCertificate>& presented) const = 0;
};

}  // namespace platform
