#pragma once

#include <cstdint>

namespace platform {

// What crypt32 answers, turned into the chain engine's codes. Kept apart from the calls that get
// the answers because Wine answers some cases unlike Windows, so these rules are tested with the
// values Windows reports.

// The chain context's or an element's trust error bits (CERT_TRUST_IS_*) that make a chain unsound
// whatever a policy ignores, as a chain_status code; chain_status::Ok when there is none.
std::uint32_t StructuralFailure(std::uint32_t trustErrors);

// The result of one policy evaluation: the policy status's error when it reports one (crypt32's
// codes are the chain engine's), else the structural failure the chain's trust bits show.
std::uint32_t PolicyVerdict(std::uint32_t policyError, std::uint32_t chainTrustErrors);

// A cache-only revocation check of one certificate: whether CertVerifyRevocation succeeded and
// the error its status reports.
std::uint32_t RevocationVerdict(bool verified, std::uint32_t statusError);

}  // namespace platform
