/*
 * Checks how a portal retrieval judges the portal's TLS certificate. Each test starts a DevPortal
 * from the fixture's pki with chosen leaf options and may cache a revocation list under the path
 * CachedCrlOf gives for the issuer's certificate file. It then runs a guest retrieval and reads
 * the result code, the sandbox log and the requests the portal saw. A rejection must fail the
 * handshake before any request is sent. The last tests cover lists served from a distribution
 * point, and ServerCertificateCheck used directly.
 */
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include "engine/transfer_progress.h"
#include "portal/configurator.h"
#include "portal/server_certificate_check.h"
#include "support/crl_cache.h"
#include "support/crl_server.h"
#include "support/dev_portal.h"
#include "support/eventually.h"
#include "support/logged_run.h"
#include "support/portal_fixture.h"
#include "support/recording_target.h"
#include "support/sandbox.h"

using namespace portal;

namespace fs = boost::filesystem;

namespace {

// Fixture whose tests each create their own portal; pki, sandbox, run and chains come from
// PortalFixture.
class CertificateVerification : public PortalFixture {
protected:
    // Retrieves from the setup name "guest,<address><suffix>", so a suffix such as ":443" becomes
    // part of the name the certificate must match; returns the retrieval's code,
    // Configurator::PortalOk or a curl error.
    std::int32_t RetrieveAsGuest(const std::string& addressSuffix = "") {
        Configurator configurator(
            SetupFileName::FromName("guest," + portal->Address() + addressSuffix),
            run.transferProgress, chains);
        return configurator.RetrieveConfiguration();
    }
};

// Which certificate of the chain a row revokes by caching a list before the retrieval.
enum class Revoke { Nothing, Leaf, Intermediate };

// One rejected handshake: the portal's options, text appended to its address, what to revoke, and
// the findings text logged after "SSL_Cert_Verify_Callback ".
struct RejectionCase {
    const char* name;
    DevPortalOptions portal;
    const char* addressSuffix;
    Revoke revoke;
    const char* findings;

    // Lets gtest print a row by its name instead of its bytes.
    friend std::ostream& operator<<(std::ostream& out, const RejectionCase& row) {
        return out << row.name;
    }
};

class CertificateRejection : public CertificateVerification,
                             public ::testing::WithParamInterface<RejectionCase> {};

// Every row must end with curl's verification error, exactly four log lines and no request at the
// portal.
TEST_P(CertificateRejection, FailsTheHandshakeAndSaysWhy) {
    const auto& row = GetParam();
    portal = std::make_unique<DevPortal>(pki, PortalData{}, row.portal);
    if (row.revoke == Revoke::Leaf) {
        // The leaf's list is signed by the intermediate and cached under the intermediate's file,
        // since that is the issuer that may revoke the leaf.
        Cache(pki.IssueCrl("leaves.crl", CrlIssuer::Intermediate, {portal->Certificate().serial}),
              CachedCrlOf(sandbox, pki.Folder() / "intermediate.pem"));
    } else if (row.revoke == Revoke::Intermediate) {
        // The intermediate's serial goes on a list signed by the root, cached under the root's
        // file.
        Cache(pki.IssueCrl("intermediates.crl", CrlIssuer::Root, {pki.IntermediateSerial()}),
              CachedCrlOf(sandbox, pki.RootFile()));
    }

    EXPECT_EQ(RetrieveAsGuest(row.addressSuffix), CURLE_PEER_FAILED_VERIFICATION);

    // The last line prints the code as a number: 60 is libcurl's value for
    // CURLE_PEER_FAILED_VERIFICATION.
    EXPECT_EQ(sandbox.LogLines(),
              (std::vector<std::string>{
                  std::string("SSL_Cert_Verify_Callback ") + row.findings,
                  "SSL_Cert_Verify_Callback bCertVerifiedSuccess:0",
                  "GetCloudInfo() CURL error:" +
                      std::string(curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION)),
                  "GetCloudInfo: 60"}));
    // The handshake failed, so no HTTP request reached the portal.
    EXPECT_TRUE(portal->Requests().empty());
}

using std::chrono::hours;
using Usage = LeafOptions::Usage;
using Issuer = LeafOptions::Issuer;

// Each row's findings differ from a passing set (chain_error:0 root_trusted:1 time_valid:1
// name_valid:1 revoked:0 revocation_error:0) in one flag only; a client-auth-only usage and a
// missing issuer both show as chain_error:1, and the expired leaf's validity ended 24 hours before
// the run.
INSTANTIATE_TEST_SUITE_P(
    Leaves, CertificateRejection,
    ::testing::Values(
        RejectionCase{
            "expired",
            {.leaf = {.validFrom = hours(-48), .validUntil = hours(-24)}},
            "",
            Revoke::Nothing,
            "chain_error:0 root_trusted:1 time_valid:0 name_valid:1 revoked:0 revocation_error:0"},
        RejectionCase{
            "untrusted_root",
            {.leaf = {.issuer = Issuer::UntrustedRoot}},
            "",
            Revoke::Nothing,
            "chain_error:0 root_trusted:0 time_valid:1 name_valid:1 revoked:0 revocation_error:0"},
        RejectionCase{
            "client_auth_only",
            {.leaf = {.usage = Usage::ClientAuthOnly}},
            "",
            Revoke::Nothing,
            "chain_error:1 root_trusted:1 time_valid:1 name_valid:1 revoked:0 revocation_error:0"},
        RejectionCase{
            "other_name",
            {.leaf = {.dnsNames = {"portal.invalid"}}, .leafNamesPortalAddress = false},
            "",
            Revoke::Nothing,
            "chain_error:0 root_trusted:1 time_valid:1 name_valid:0 revoked:0 revocation_error:0"},
        // The name to match keeps the port, which no certificate carries.
        RejectionCase{
            "address_with_port",
            {},
            ":443",
            Revoke::Nothing,
            "chain_error:0 root_trusted:1 time_valid:1 name_valid:0 revoked:0 revocation_error:0"},
        // Without its issuer the chain cannot be built, and nothing after that is judged.
        RejectionCase{
            "issuer_missing",
            {.presentIssuer = false},
            "",
            Revoke::Nothing,
            "chain_error:1 root_trusted:1 time_valid:1 name_valid:1 revoked:0 revocation_error:0"},
        RejectionCase{
            "revoked_leaf",
            {},
            "",
            Revoke::Leaf,
            "chain_error:0 root_trusted:1 time_valid:1 name_valid:1 revoked:1 revocation_error:0"},
        RejectionCase{"revoked_intermediate",
                      {},
                      "",
                      Revoke::Intermediate,
                      "chain_error:0 root_trusted:1 time_valid:1 name_valid:1 revoked:1 "
                      "revocation_error:0"}));

TEST_F(CertificateVerification, RevocationListNotSignedByTheIssuerIsIgnored) {
    // Default options: the leaf names the portal's address and passes every check but what this
    // test caches.
    portal = std::make_unique<DevPortal>(pki);
    // The root's list names the leaf, but only the intermediate may speak for the leaf.
    Cache(pki.IssueCrl("forged.crl", CrlIssuer::Root, {portal->Certificate().serial}),
          CachedCrlOf(sandbox, pki.Folder() / "intermediate.pem"));

    // The forged list changes nothing, so the retrieval succeeds.
    EXPECT_EQ(RetrieveAsGuest(), Configurator::PortalOk);
}

TEST_F(CertificateVerification, RevokedLeafNotYetCachedPassesUntilItsRefreshArrives) {
    CrlServer distribution;
    // Whatever the handshakes of the first retrieval do, its refresh cannot arrive before it is
    // over.
    distribution.Hold();
    // The leaf points its distribution point at the local CrlServer; nothing is cached yet.
    portal = std::make_unique<DevPortal>(
        pki, PortalData{}, DevPortalOptions{.leaf = {.crlDistributionPoint = distribution.Url()}});
    // The served list is DER, unlike the cached lists of the other tests, and names the leaf's
    // serial.
    distribution.SetBody(ReadFile(pki.IssueCrl("leaves.crl", CrlIssuer::Intermediate,
                                               {portal->Certificate().serial}, CrlEncoding::Der)));
    const fs::path cached = CachedCrlOf(sandbox, pki.Folder() / "intermediate.pem");

    // With no cached list the leaf is not known to be revoked, so the first retrieval passes.
    EXPECT_EQ(RetrieveAsGuest(), Configurator::PortalOk);
    distribution.Release();
    // Polls until the refresh writes the list under the intermediate's cache path; the test stops
    // if it never does.
    ASSERT_TRUE(Eventually([&] { return fs::exists(cached); })) << "no refresh reached the cache";

    // Now the cached list revokes the leaf, and the same portal is refused.
    EXPECT_EQ(RetrieveAsGuest(), CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(distribution.Requests(), 1) << "a certificate is refreshed once a day";
}

TEST_F(CertificateVerification, RejectedCertificateStillHasItsRevocationRefreshed) {
    CrlServer distribution;
    // The leaf is expired, so the handshake fails on time, yet it still carries a distribution
    // point.
    portal = std::make_unique<DevPortal>(
        pki, PortalData{},
        DevPortalOptions{.leaf = {.validFrom = hours(-48),
                                  .validUntil = hours(-24),
                                  .crlDistributionPoint = distribution.Url()}});

    EXPECT_EQ(RetrieveAsGuest(), CURLE_PEER_FAILED_VERIFICATION);

    // The download may finish after the retrieval returns, so the test polls for it instead of
    // checking at once.
    EXPECT_TRUE(Eventually([&] { return distribution.Requests() == 1; }));
}

TEST_F(CertificateVerification, EmptyHostNameSkipsTheNameOnly) {
    // The leaf names only portal.invalid, never the portal's address.
    portal = std::make_unique<DevPortal>(pki, PortalData{},
                                         DevPortalOptions{.leaf = {.dnsNames = {"portal.invalid"}},
                                                          .leafNamesPortalAddress = false});
    // ServerCertificateCheck is used without a handshake, with the leaf in DER and the
    // intermediate as the one presented issuer.
    const auto leaf = ReadDer(portal->Certificate().certificate);
    const std::vector<platform::EncodedCertificate> presented = {
        ReadDer(pki.Folder() / "intermediate.pem")};
    // An empty leaf would make both checks meaningless, so the test stops there.
    ASSERT_FALSE(leaf.empty());

    // An empty host name turns off the name check only, so the leaf verifies though it names
    // neither host.
    ServerCertificateCheck anyName(leaf, "");
    EXPECT_TRUE(anyName.Evaluate(chains, presented));
    EXPECT_TRUE(anyName.Verified()) << anyName.Findings();

    // Evaluate succeeds again; only Verified tells the two apart, since portal.example is not
    // among the leaf's names.
    ServerCertificateCheck otherName(leaf, "portal.example");
    EXPECT_TRUE(otherName.Evaluate(chains, presented));
    EXPECT_FALSE(otherName.Verified()) << otherName.Findings();
}

}  // namespace
