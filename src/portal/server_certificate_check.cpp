/*
 * Runs one server-certificate check and records its findings in boolean fields. Evaluate builds
 * the chain, then calls EvaluatePolicies. Only if every policy lets evaluation continue does it
 * call CheckRevocation. Verified folds the fields into the acceptance decision, and Findings
 * writes them for the log. The fields start in the passing state, so a policy skipped or never
 * reached leaves its field passing.
 */
#include "portal/server_certificate_check.h"

#include <algorithm>
#include <cstdint>
#include <sstream>

#include "portal/certificate_cache_manager.h"

namespace portal {

namespace status = platform::chain_status;

ServerCertificateCheck::ServerCertificateCheck(platform::EncodedCertificate leaf, std::string name)
    : certificate(std::move(leaf)), hostName(std::move(name)) {}

bool ServerCertificateCheck::Evaluate(
    const std::shared_ptr<const platform::CertificateChainEngine>& chains,
    const std::vector<platform::EncodedCertificate>& presented) {
    // A chain that cannot be built at all is recorded as a chain error. No policy runs, so
    // Verified is false.
    const auto chain = chains->BuildChain(certificate, presented, hostName);
    if (!chain) {
        chainError = true;
        return false;
    }
    // The && stops before revocation when a policy ended the evaluation, so no refresh is queued
    // for such a chain.
    return EvaluatePolicies(*chain) && CheckRevocation(*chain, chains);
}

bool ServerCertificateCheck::EvaluatePolicies(const platform::CertificateChain& chain) {
    struct Policy {
        platform::ChainPolicy property;
        // A pointer to member lets one loop write a different finding for each policy.
        bool ServerCertificateCheck::*record;
        bool recordsFailure;  // the structure records an error, the others a pass
        std::vector<std::uint32_t> goesOnAfter;
    };
    // Each evaluation judges one property; a failure of that property still lets the next ones
    // run, so every finding is recorded. Anything else ends the evaluation.
    const Policy policies[] = {
        {platform::ChainPolicy::Structure,
         &ServerCertificateCheck::chainError,
         true,
         {status::Ok, status::WrongUsage}},
        {platform::ChainPolicy::RootTrust,
         &ServerCertificateCheck::rootTrusted,
         false,
         {status::Ok, status::UntrustedRoot, status::UntrustedTestRoot}},
        {platform::ChainPolicy::TimeValidity,
         &ServerCertificateCheck::timeValid,
         false,
         {status::Ok, status::Expired}},
        {platform::ChainPolicy::HostName,
         &ServerCertificateCheck::nameValid,
         false,
         {status::Ok, status::NameMismatch}},
    };
    for (const auto& policy : policies) {
        // With no host name there is nothing to compare, so nameValid keeps its passing default.
        if (policy.property == platform::ChainPolicy::HostName && hostName.empty()) continue;
        const std::uint32_t result = chain.Evaluate(policy.property);
        // Structure sets chainError to true for any non-Ok result, WrongUsage included. The others
        // record a pass only on Ok, so Expired, for example, makes timeValid false while
        // evaluation goes on.
        this->*policy.record = policy.recordsFailure ? result != status::Ok : result == status::Ok;
        const auto& goesOn = policy.goesOnAfter;
        // Any result that stops the loop is not Ok, so the field just written is failing. An early
        // stop therefore always leaves Verified false.
        if (std::find(goesOn.begin(), goesOn.end(), result) == goesOn.end()) return false;
    }
    return true;
}

bool ServerCertificateCheck::CheckRevocation(
    const platform::CertificateChain& chain,
    const std::shared_ptr<const platform::CertificateChainEngine>& chains) {
    // The refresh is queued before cached statuses are read, so it is queued even when a
    // revocation is found.
    CCertificateCacheManager::Instance().ScheduleRefresh(chain, chains);
    // The root vouches for itself; its own status is never asked.
    for (std::size_t element = 0; element + 1 < chain.Length(); ++element) {
        const std::uint32_t result = chain.CachedRevocation(element);
        if (result == status::Ok || result == status::RevocationOffline) continue;
        if (result == status::Revoked) {
            revoked = true;
            // A revocation is a finding, not a failure of the evaluation: it returns true, and
            // revoked alone makes Verified false.
            return true;
        }
        // Any other status, such as an unknown error, marks a revocation error and ends the
        // evaluation as failed.
        revocationError = true;
        return false;
    }
    return true;
}

bool ServerCertificateCheck::Verified() const {
    return timeValid && nameValid && rootTrusted && !revoked && !chainError && !revocationError;
}

std::string ServerCertificateCheck::Findings() const {
    std::ostringstream findings;
    // The booleans are streamed without boolalpha, so they appear as 1 or 0, for example
    // "chain_error:0 root_trusted:1".
    findings << "chain_error:" << chainError << " root_trusted:" << rootTrusted
             << " time_valid:" << timeValid << " name_valid:" << nameValid << " revoked:" << revoked
             << " revocation_error:" << revocationError;
    return findings.str();
}

}  // namespace portal
