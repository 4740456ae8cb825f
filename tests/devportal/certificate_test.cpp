/*
 * Checks the certificates and revocation lists made by the test PKI from both sides. The first
 * test starts a dev portal for each kind of leaf and checks how a verifying HTTPS client answers.
 * The second test reads an issued leaf and a DER list back with OpenSSL, to confirm that the
 * distribution point, the issuer and the revoked serial are stored as asked. Each test gets its
 * own sandbox and PKI folder from the fixture.
 */
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "devportal/https_get.h"
#include "support/dev_portal.h"
#include "support/sandbox.h"
#include "support/test_pki.h"

namespace fs = boost::filesystem;
using namespace std::chrono_literals;

namespace {

// Reads the whole file as bytes. If the file cannot be opened, the stream yields nothing and the
// result is an empty string.
std::string ReadAll(const fs::path& path) {
    std::ifstream file(path.string(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

class CertificateTest : public ::testing::Test {
protected:
    Sandbox sandbox;
    // Declared after the sandbox so that it is built after it, since its folder lies under the
    // sandbox root.
    TestPki pki{sandbox.Root() / "pki"};
};

// Each kind of certificate the PKI makes for the rejection tests is refused by a verifying
// client, and for the reason intended: a fault in the PKI would otherwise pass those tests for
// the wrong reason.
TEST_F(CertificateTest, VerifyingClientRefusesEachBadLeafForItsOwnReason) {
    // NoCrl gives the client no list at all. The other three give it both lists, which revoke
    // nothing, the leaf or the intermediate.
    enum class Revoked { NoCrl, Nothing, Leaf, Intermediate };
    struct Case {
        const char* name;
        LeafOptions leaf;
        bool namesAddress;
        Revoked revoked;
        // Text the client's error must contain when it refuses the connection.
        const char* reason;  // null: accepted
    };
    const std::chrono::seconds day = 24h;
    const Case cases[] = {
        {"good", {}, true, Revoked::NoCrl, nullptr},
        {"good, with CRLs", {}, true, Revoked::Nothing, nullptr},
        {"named by DNS only",
         {.dnsNames = {"portal.invalid"}},
         false,
         Revoked::NoCrl,
         "subject name"},
        {"expired",
         {.validFrom = -2 * day, .validUntil = -day},
         true,
         Revoked::NoCrl,
         "certificate has expired"},
        {"not yet valid",
         {.validFrom = day, .validUntil = 2 * day},
         true,
         Revoked::NoCrl,
         "certificate is not yet valid"},
        {"client use only",
         {.usage = LeafOptions::Usage::ClientAuthOnly},
         true,
         Revoked::NoCrl,
         "unsuitable certificate purpose"},
        {"untrusted root",
         {.issuer = LeafOptions::Issuer::UntrustedRoot},
         true,
         Revoked::NoCrl,
         "self-signed certificate in certificate chain"},
        {"revoked leaf", {}, true, Revoked::Leaf, "certificate revoked"},
        {"revoked intermediate", {}, true, Revoked::Intermediate, "certificate revoked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With namesAddress false the leaf does not carry the address the client connects to, so
        // only its DNS name can fail the name check.
        DevPortal portal(pki, {}, {.leaf = c.leaf, .leafNamesPortalAddress = c.namesAddress});
        HttpsGet request{portal.Url("/portal/v2/getInfo")};
        if (c.revoked != Revoked::NoCrl) {
            // A verifying client checks every link of the chain, so it needs both lists.
            const std::vector<std::uint64_t> leaves = c.revoked == Revoked::Leaf
                                                          ? std::vector{portal.Certificate().serial}
                                                          : std::vector<std::uint64_t>{};
            const std::vector<std::uint64_t> intermediates =
                c.revoked == Revoked::Intermediate ? std::vector{pki.IntermediateSerial()}
                                                   : std::vector<std::uint64_t>{};
            // The intermediate signs the list of leaves and the root signs the list of
            // intermediates. The two PEM texts are joined because the request takes a single CRL
            // path.
            const std::string both =
                ReadAll(pki.IssueCrl("leaves.crl", CrlIssuer::Intermediate, leaves)) +
                ReadAll(pki.IssueCrl("intermediates.crl", CrlIssuer::Root, intermediates));
            request.crlFile = (pki.Folder() / "chain.crl").string();
            std::ofstream(request.crlFile) << both;
        }

        const HttpsReply reply = Get(request);

        // A null reason means the handshake must succeed and the portal must answer 200.
        if (c.reason == nullptr) {
            EXPECT_EQ(reply.result, CURLE_OK) << reply.error;
            EXPECT_EQ(reply.status, 200);
        } else {
            EXPECT_EQ(reply.result, CURLE_PEER_FAILED_VERIFICATION) << reply.error;
            // Matching the reason text, not only the error code, proves the refusal came from the
            // fault this case put in.
            EXPECT_NE(reply.error.find(c.reason), std::string::npos) << reply.error;
        }
    }
}

TEST_F(CertificateTest, DerCrlAndDistributionPointReadBack) {
    const std::string url = "https://127.0.0.1/files/leaves.crl";
    // The distribution point is read back below from the certificate's extension.
    const IssuedLeaf leaf = pki.IssueLeaf("leaf", {.crlDistributionPoint = url});
    // The list is written in DER, so it is read below with d2i rather than the PEM reader.
    const fs::path crlFile =
        pki.IssueCrl("leaves.der", CrlIssuer::Intermediate, {leaf.serial}, CrlEncoding::Der);

    const std::unique_ptr<BIO, decltype(&BIO_free)> certificateFile(
        BIO_new_file(leaf.certificate.c_str(), "r"), BIO_free);
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_bio_X509(certificateFile.get(), nullptr, nullptr, nullptr), X509_free);
    ASSERT_NE(certificate, nullptr);
    const std::unique_ptr<CRL_DIST_POINTS, decltype(&CRL_DIST_POINTS_free)> points(
        static_cast<CRL_DIST_POINTS*>(
            X509_get_ext_d2i(certificate.get(), NID_crl_distribution_points, nullptr, nullptr)),
        CRL_DIST_POINTS_free);
    ASSERT_NE(points, nullptr);
    // Exactly one distribution point is expected, and its first full name must be the URI given at
    // issue.
    ASSERT_EQ(sk_DIST_POINT_num(points.get()), 1);
    const GENERAL_NAMES* names = sk_DIST_POINT_value(points.get(), 0)->distpoint->name.fullname;
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, 0);
    ASSERT_EQ(name->type, GEN_URI);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(
                  ASN1_STRING_get0_data(name->d.uniformResourceIdentifier))),
              url);

    const std::unique_ptr<BIO, decltype(&BIO_free)> crlBio(BIO_new_file(crlFile.c_str(), "rb"),
                                                           BIO_free);
    const std::unique_ptr<X509_CRL, decltype(&X509_CRL_free)> crl(
        d2i_X509_CRL_bio(crlBio.get(), nullptr), X509_CRL_free);
    ASSERT_NE(crl, nullptr);
    // The list is issued by the intermediate, so its issuer name must equal the issuer of a leaf
    // it signed.
    EXPECT_EQ(
        X509_NAME_cmp(X509_CRL_get_issuer(crl.get()), X509_get_issuer_name(certificate.get())), 0);
    const std::unique_ptr<ASN1_INTEGER, decltype(&ASN1_INTEGER_free)> serial(ASN1_INTEGER_new(),
                                                                             ASN1_INTEGER_free);
    // The 64-bit serial is turned into an ASN.1 integer so OpenSSL can look it up in the list.
    ASN1_INTEGER_set_uint64(serial.get(), leaf.serial);
    X509_REVOKED* entry = nullptr;
    // A return of 1 means the serial is listed as revoked.
    EXPECT_EQ(X509_CRL_get0_by_serial(crl.get(), &entry, serial.get()), 1);
}

}  // namespace
