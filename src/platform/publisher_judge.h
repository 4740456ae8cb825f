#pragma once

#include <functional>
#include <string>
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
    WeakCryptography,   // a certificate of the chain is signed with MD5 or SHA-1, or has a weak key
    PublishersFileUnusable,  // the machine names its publishers in a file that cannot be used
};

// Judges the certificate that signed a package, for code signing. The installer hands it the
// signer as the signature carries it; the judgement (trust anchors, revocation) is the caller's.
// Threads: any number of judgements at once.
class PublisherJudge {
public:
    virtual ~PublisherJudge() = default;

    // presented are the other certificates the signature carries: they help to find issuers and
    // are never trusted for it. keepReading is asked now and then while a long list of trusted
    // certificates is read; once it answers false the judgement ends Untrusted with problem
    // empty. For PublishersFileUnusable, problem names the file and says why.
    virtual PublisherVerdict Judge(const EncodedCertificate& signer,
                                   const std::vector<EncodedCertificate>& presented,
                                   const std::function<bool()>& keepReading,
                                   std::string& problem) const = 0;
};

}  // namespace platform
