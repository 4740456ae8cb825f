/*
 * Builds a small certificate hierarchy with OpenSSL for tests and writes it as PEM files in its
 * folder. The constructor makes an EC root and an intermediate signed by it; an untrusted root and
 * an RSA intermediate are made on first use only. IssueLeaf signs a fresh key under the chosen
 * authority and writes the key, the certificate and a chain of the leaf and its issuer. IssueCrl
 * writes a CRL of given serials signed by the root or the intermediate. Serials and CRL numbers
 * come from counters of the object, so each certificate one TestPki makes has its own serial.
 * OpenSSL failures throw std::runtime_error.
 */
#include "support/test_pki.h"

#include <stdexcept>
#include <utility>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

namespace {

// Lets unique_ptr release each OpenSSL object through that type's own free function.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* object) const { Free(object); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertificatePtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using CrlPtr = std::unique_ptr<X509_CRL, Deleter<X509_CRL, X509_CRL_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using IntegerPtr = std::unique_ptr<ASN1_INTEGER, Deleter<ASN1_INTEGER, ASN1_INTEGER_free>>;
using TimePtr = std::unique_ptr<ASN1_TIME, Deleter<ASN1_TIME, ASN1_TIME_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// Only the earliest queued OpenSSL error is named in the message; clearing the queue keeps it out
// of the next failure's message.
[[noreturn]] void Fail(const std::string& what) {
    std::string reason;
    if (const unsigned long code = ERR_get_error(); code != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        reason = std::string(": ") + text;
    }
    ERR_clear_error();
    throw std::runtime_error("test PKI: " + what + reason);
}

void Check(bool done, const std::string& what) {
    if (!done) Fail(what);
}

// Zero asks for a P-256 EC key, any other value for an RSA key of that many bits.
KeyPtr NewKey(int rsaBits = 0) {
    KeyPtr key(rsaBits == 0 ? EVP_EC_gen("P-256") : EVP_RSA_gen(static_cast<unsigned>(rsaBits)));
    Check(key != nullptr, "cannot make a key");
    return key;
}

struct Extension {
    int nid;
    std::string value;  // as in an OpenSSL configuration file
};

// validFrom and validUntil are offsets from now in seconds; a negative validFrom dates the
// certificate back.
struct Subject {
    std::string commonName;
    std::uint64_t serial;
    std::chrono::seconds validFrom;
    std::chrono::seconds validUntil;
    std::vector<Extension> extensions;
};

// issuer and issuerKey null for a self-signed certificate.
CertificatePtr MakeCertificate(const Subject& subject, EVP_PKEY* key, X509* issuer,
                               EVP_PKEY* issuerKey, const std::string& digest = "SHA256") {
    CertificatePtr certificate(X509_new());
    Check(certificate != nullptr, "cannot make a certificate");
    X509* const made = certificate.get();
    // X509_gmtime_adj returns null on failure rather than 1, so those two results are tested for
    // non-null only.
    Check(X509_set_version(made, X509_VERSION_3) == 1 &&
              ASN1_INTEGER_set_uint64(X509_get_serialNumber(made), subject.serial) == 1 &&
              X509_gmtime_adj(X509_getm_notBefore(made),
                              static_cast<long>(subject.validFrom.count())) &&
              X509_gmtime_adj(X509_getm_notAfter(made),
                              static_cast<long>(subject.validUntil.count())),
          "cannot set the serial or the validity");
    X509_NAME* name = X509_get_subject_name(made);
    const auto* organisation = reinterpret_cast<const unsigned char*>("Quarn Test PKI");
    const auto* commonName = reinterpret_cast<const unsigned char*>(subject.commonName.c_str());
    Check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, organisation, -1, -1, 0) == 1 &&
              X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, commonName, -1, -1, 0) == 1,
          "cannot name " + subject.commonName);
    // A self-signed certificate names itself as its issuer.
    Check(
        X509_set_issuer_name(made, issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1 &&
            X509_set_pubkey(made, key) == 1,
        "cannot set the issuer or the key");

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context supplies issuer and subject to the extensions. "hash" derives the subject key
    // identifier from the subject's key. "keyid:always" copies the issuer's subject key
    // identifier, which for a self-signed certificate is the certificate itself.
    X509V3_set_ctx(&context, issuer != nullptr ? issuer : made, made, nullptr, nullptr, 0);
    for (const Extension& wanted : subject.extensions) {
        const ExtensionPtr extension(
            X509V3_EXT_conf_nid(nullptr, &context, wanted.nid, wanted.value.c_str()));
        // X509_add_ext stores a copy, so the extension built in each turn is freed at the end of
        // that turn.
        Check(extension != nullptr && X509_add_ext(made, extension.get(), -1) == 1,
              "cannot add the extension " + wanted.value);
    }
    const EVP_MD* algorithm = EVP_get_digestbyname(digest.c_str());
    // Signed with the issuer's key, or with the certificate's own key when self-signed.
    Check(algorithm != nullptr &&
              X509_sign(made, issuerKey != nullptr ? issuerKey : key, algorithm) > 0,
          "cannot sign " + subject.commonName);
    return certificate;
}

BioPtr OpenForWriting(const fs::path& path) {
    BioPtr file(BIO_new_file(path.c_str(), "wb"));
    Check(file != nullptr, "cannot write " + path.string());
    return file;
}

void WriteCertificates(const fs::path& path, std::initializer_list<X509*> certificates) {
    const BioPtr file = OpenForWriting(path);
    for (X509* certificate : certificates) {
        Check(PEM_write_bio_X509(file.get(), certificate) == 1, "cannot write " + path.string());
    }
}

std::string Joined(const std::vector<std::string>& values, const char* prefix) {
    std::string joined;
    for (const std::string& value : values) {
        joined += (joined.empty() ? "" : ",") + std::string(prefix) + value;
    }
    return joined;
}

// Any usage other than the two named gives clientAuth.
const char* ExtendedKeyUsage(LeafOptions::Usage usage) {
    switch (usage) {
        case LeafOptions::Usage::ServerAuth:
            return "serverAuth";
        case LeafOptions::Usage::CodeSigning:
            return "codeSigning";
        default:
            return "clientAuth";
    }
}

}  // namespace

// serial is the serial of the authority's own certificate, kept so tests can revoke it.
struct TestPki::Authority {
    KeyPtr key;
    CertificatePtr certificate;
    std::uint64_t serial;
};

TestPki::TestPki(fs::path folder) : m_folder(std::move(folder)) {
    fs::create_directories(m_folder);
    // A year of 365 days; the root is valid from a year ago to ten years ahead.
    const auto year = std::chrono::seconds(365 * 24 * 3600);

    KeyPtr rootKey = NewKey();
    // Each certificate takes the next counter value, so the root's serial comes before the
    // intermediate's and both before any leaf's.
    const std::uint64_t rootSerial = ++m_lastSerial;
    CertificatePtr root = MakeCertificate(Subject{"Quarn Test Root CA",
                                                  rootSerial,
                                                  -year,
                                                  10 * year,
                                                  {{NID_basic_constraints, "critical,CA:TRUE"},
                                                   {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                                   {NID_subject_key_identifier, "hash"}}},
                                          rootKey.get(), nullptr, nullptr);
    m_root.reset(new Authority{std::move(rootKey), std::move(root), rootSerial});

    // Zero bits: the intermediate gets an EC key.
    m_intermediate = MakeIntermediate("Quarn Test Intermediate CA", 0);

    // Only the two authorities made here are written now; the others are written when first made.
    WriteCertificates(RootFile(), {m_root->certificate.get()});
    WriteCertificates(m_folder / "intermediate.pem", {m_intermediate->certificate.get()});
}

TestPki::~TestPki() = default;

std::unique_ptr<TestPki::Authority> TestPki::MakeIntermediate(const std::string& name,
                                                              int rsaBits) {
    KeyPtr key = NewKey(rsaBits);
    const auto year = std::chrono::seconds(365 * 24 * 3600);
    const std::uint64_t serial = ++m_lastSerial;
    // pathlen:0 lets this authority sign leaves but no further authorities beneath it; it is valid
    // from a year ago to five years ahead.
    CertificatePtr certificate =
        MakeCertificate(Subject{name,
                                serial,
                                -year,
                                5 * year,
                                {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                                 {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                 {NID_subject_key_identifier, "hash"},
                                 {NID_authority_key_identifier, "keyid:always"}}},
                        key.get(), m_root->certificate.get(), m_root->key.get());
    return std::unique_ptr<Authority>(
        new Authority{std::move(key), std::move(certificate), serial});
}

std::uint64_t TestPki::IntermediateSerial() const {
    return m_intermediate->serial;
}

// Made and written on the first call only, as a self-signed root of its own; later calls return
// the same authority.
const TestPki::Authority& TestPki::UntrustedRoot() {
    if (!m_untrustedRoot) {
        const auto year = std::chrono::seconds(365 * 24 * 3600);
        KeyPtr key = NewKey();
        const std::uint64_t serial = ++m_lastSerial;
        CertificatePtr certificate =
            MakeCertificate(Subject{"Quarn Untrusted Root CA",
                                    serial,
                                    -year,
                                    10 * year,
                                    {{NID_basic_constraints, "critical,CA:TRUE"},
                                     {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                     {NID_subject_key_identifier, "hash"}}},
                            key.get(), nullptr, nullptr);
        m_untrustedRoot.reset(new Authority{std::move(key), std::move(certificate), serial});
        WriteCertificates(m_folder / "untrusted-root.pem", {m_untrustedRoot->certificate.get()});
    }
    return *m_untrustedRoot;
}

// Made under the test root and written on the first call only, with a 2048-bit RSA key; later
// calls return the same authority.
const TestPki::Authority& TestPki::RsaIntermediate() {
    if (!m_rsaIntermediate) {
        m_rsaIntermediate = MakeIntermediate("Quarn Test RSA Intermediate CA", 2048);
        WriteCertificates(m_folder / "rsa-intermediate.pem",
                          {m_rsaIntermediate->certificate.get()});
    }
    return *m_rsaIntermediate;
}

IssuedLeaf TestPki::IssueLeaf(const std::string& name, const LeafOptions& options) {
    // Any issuer other than the untrusted root and the RSA intermediate is the constructor's
    // intermediate; the first two may be created by this call.
    const Authority& issuer = options.issuer == LeafOptions::Issuer::UntrustedRoot ? UntrustedRoot()
                              : options.issuer == LeafOptions::Issuer::RsaIntermediate
                                  ? RsaIntermediate()
                                  : *m_intermediate;
    std::vector<Extension> extensions = {
        {NID_basic_constraints, "critical,CA:FALSE"},
        {NID_key_usage, "critical,digitalSignature"},
        {NID_ext_key_usage, ExtendedKeyUsage(options.usage)},
        {NID_subject_key_identifier, "hash"},
        {NID_authority_key_identifier, "keyid:always"},
    };
    std::string names = Joined(options.ipAddresses, "IP:");
    const std::string dnsNames = Joined(options.dnsNames, "DNS:");
    names += (names.empty() || dnsNames.empty() ? "" : ",") + dnsNames;
    // With neither list filled the leaf has no subject alternative name extension at all.
    if (!names.empty()) extensions.push_back({NID_subject_alt_name, names});
    if (!options.crlDistributionPoint.empty()) {
        extensions.push_back({NID_crl_distribution_points, "URI:" + options.crlDistributionPoint});
    }

    const KeyPtr key = NewKey(options.rsaBits);
    // The serial is taken before signing, so a failure below still uses up that number.
    IssuedLeaf leaf{m_folder / (name + ".key"), m_folder / (name + ".pem"),
                    m_folder / (name + "-chain.pem"), ++m_lastSerial};
    const CertificatePtr certificate = MakeCertificate(
        Subject{name, leaf.serial, options.validFrom, options.validUntil, std::move(extensions)},
        key.get(), issuer.certificate.get(), issuer.key.get(), options.signatureDigest);

    {
        // The key is written unencrypted, with no cipher or passphrase, and the scope closes its
        // file before the certificates are written.
        const BioPtr file = OpenForWriting(leaf.key);
        Check(PEM_write_bio_PrivateKey(file.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                       nullptr) == 1,
              "cannot write " + leaf.key.string());
    }
    WriteCertificates(leaf.certificate, {certificate.get()});
    // The chain file holds the leaf and then its issuer, without the root.
    WriteCertificates(leaf.chain, {certificate.get(), issuer.certificate.get()});
    return leaf;
}

fs::path TestPki::IssueCrl(const std::string& fileName, CrlIssuer issuer,
                           const std::vector<std::uint64_t>& serials, CrlEncoding encoding) {
    // Any issuer other than Root signs with the constructor's intermediate.
    const Authority& authority = issuer == CrlIssuer::Root ? *m_root : *m_intermediate;
    const CrlPtr crl(X509_CRL_new());
    Check(crl != nullptr, "cannot make a CRL");
    X509_CRL* const made = crl.get();
    // Dated an hour back with its next update a day ahead, so the CRL is current when read right
    // away; the revocation dates below reuse the hour-ago time.
    const TimePtr hourAgo(X509_gmtime_adj(nullptr, -3600));
    const TimePtr dayAhead(X509_gmtime_adj(nullptr, 24 * 3600));
    Check(hourAgo != nullptr && dayAhead != nullptr &&
              X509_CRL_set_version(made, X509_CRL_VERSION_2) == 1 &&
              X509_CRL_set_issuer_name(made, X509_get_subject_name(authority.certificate.get())) ==
                  1 &&
              X509_CRL_set1_lastUpdate(made, hourAgo.get()) == 1 &&
              X509_CRL_set1_nextUpdate(made, dayAhead.get()) == 1,
          "cannot set up the CRL");

    for (const std::uint64_t serial : serials) {
        // Until X509_CRL_add0_revoked succeeds the entry is this loop's to free; after that the
        // CRL owns it.
        X509_REVOKED* revoked = X509_REVOKED_new();
        const IntegerPtr number(ASN1_INTEGER_new());
        const bool madeEntry = revoked != nullptr && number != nullptr &&
                               ASN1_INTEGER_set_uint64(number.get(), serial) == 1 &&
                               X509_REVOKED_set_serialNumber(revoked, number.get()) == 1 &&
                               X509_REVOKED_set_revocationDate(revoked, hourAgo.get()) == 1 &&
                               X509_CRL_add0_revoked(made, revoked) == 1;
        if (!madeEntry) {
            X509_REVOKED_free(revoked);
            Fail("cannot list a serial in the CRL");
        }
    }
    // Orders the revoked entries by serial.
    Check(X509_CRL_sort(made) == 1, "cannot sort the CRL");

    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The CRL is passed as the context's CRL and the authority's certificate as issuer, so the key
    // identifier below comes from that authority.
    X509V3_set_ctx(&context, authority.certificate.get(), nullptr, nullptr, made, 0);
    const ExtensionPtr keyId(
        X509V3_EXT_conf_nid(nullptr, &context, NID_authority_key_identifier, "keyid:always"));
    const IntegerPtr crlNumber(ASN1_INTEGER_new());
    Check(keyId != nullptr && X509_CRL_add_ext(made, keyId.get(), -1) == 1 &&
              crlNumber != nullptr &&
              ASN1_INTEGER_set_uint64(crlNumber.get(), ++m_lastCrlNumber) == 1 &&
              X509_CRL_add1_ext_i2d(made, NID_crl_number, crlNumber.get(), 0, 0) == 1,
          "cannot add the CRL extensions");
    Check(X509_CRL_sign(made, authority.key.get(), EVP_sha256()) > 0, "cannot sign the CRL");

    const fs::path path = m_folder / fileName;
    const BioPtr file = OpenForWriting(path);
    // Pem writes base64 text, any other encoding the DER bytes.
    const bool written = encoding == CrlEncoding::Pem
                             ? PEM_write_bio_X509_CRL(file.get(), made) == 1
                             : i2d_X509_CRL_bio(file.get(), made) == 1;
    Check(written, "cannot write " + path.string());
    return path;
}
