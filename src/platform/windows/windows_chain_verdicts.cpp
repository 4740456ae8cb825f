#include "platform/windows/windows_chain_verdicts.h"

#include <windows.h>

#include <wincrypt.h>

#include "platform/certificate_chain_engine.h"

namespace platform {

namespace status = chain_status;

std::uint32_t StructuralFailure(std::uint32_t trustErrors) {
    struct Rule {
        DWORD bits;
        std::uint32_t failure;
    };
    // In the order Windows' policies report them when a chain has more than one.
    static constexpr Rule kRules[] = {
        {CERT_TRUST_IS_NOT_SIGNATURE_VALID, status::BadSignature},
        {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, status::BasicConstraints},
        {CERT_TRUST_INVALID_POLICY_CONSTRAINTS | CERT_TRUST_INVALID_EXTENSION |
             CERT_TRUST_INVALID_NAME_CONSTRAINTS | CERT_TRUST_HAS_NOT_SUPPORTED_NAME_CONSTRAINT |
             CERT_TRUST_HAS_NOT_DEFINED_NAME_CONSTRAINT |
             CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT | CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT,
         status::InvalidPolicy},
        // Wine's policies pass a chain that stops short of any root; Windows' never do.
        {CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_CYCLIC, status::Chaining},
    };
    for (const Rule& rule : kRules) {
        if ((trustErrors & rule.bits) != 0) return rule.failure;
    }
    return status::Ok;
}

std::uint32_t PolicyVerdict(std::uint32_t policyError, std::uint32_t chainTrustErrors) {
    if (policyError != 0) return policyError;
    return StructuralFailure(chainTrustErrors);
}

std::uint32_t RevocationVerdict(bool verified, std::uint32_t statusError) {
    if (verified) return status::Ok;
    switch (statusError) {
        case 0:
        case static_cast<std::uint32_t>(CRYPT_E_REVOCATION_OFFLINE):
        // A certificate that names no place to learn its revocation from has nothing cached, as
        // on every other platform; counting it as an error would refuse it for good.
        case static_cast<std::uint32_t>(CRYPT_E_NO_REVOCATION_CHECK):
            return status::RevocationOffline;
        case static_cast<std::uint32_t>(CRYPT_E_REVOKED):
        case static_cast<std::uint32_t>(CERT_E_REVOKED):
            return status::Revoked;
        default:
            return statusError;
    }
}

}  // namespace platform
