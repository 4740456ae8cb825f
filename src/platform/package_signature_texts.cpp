/*
 * Turns a publisher verdict into the administrator's reason a package is refused, and builds the
 * warning for an unsigned package that a named configuration file lets in.
 */
#include "platform/package_signature_texts.h"

namespace platform {

std::string PublisherVerdictText(PublisherVerdict verdict) {
    switch (verdict) {
        case PublisherVerdict::Expired:
            return "the publisher's certificate has expired or is not yet valid";
        case PublisherVerdict::NotForCodeSigning:
            return "the publisher's certificate is not for code signing";
        case PublisherVerdict::Revoked:
            return "the publisher's certificate has been revoked";
        case PublisherVerdict::RevocationFailed:
            return "the revocation of the publisher's certificate cannot be checked";
        case PublisherVerdict::WeakCryptography:
            return "the publisher's certificate chain uses cryptography too weak to be trusted (an "
                   "MD5 or SHA-1 "
                   "signature, or a key weaker than RSA of 2048 bits)";
        // Untrusted and PublishersFileUnusable have no case of their own and get this general
        // wording, as does Trusted if it is passed.
        default:
            return "the package's publisher is not trusted";
    }
}

std::string UnsignedPackageAllowedText(const std::string& configurationFile) {
    // configurationFile goes into the sentence as given, so the warning names the very file whose
    // setting let the package in.
    return "the package is not signed; it is installed because " + configurationFile +
           " allows unsigned packages";
}

}  // namespace platform
