/*
 * Loads a publisher's PEM private key, certificate and optional chain into an owned Identity, then
 * uses them to make detached DER CMS signatures with SHA-256. Load is the only way to create a
 * Signer, because the constructor is private. Load rejects a key that does not match the
 * certificate, and rejects a key or certificate signature below packages::kMinSecurityBits. Sign
 * only reads the identity. Both Load and Sign clear OpenSSL's error queue before returning, so
 * later OpenSSL calls start with an empty queue.
 */
#include "pack/package_signer.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "packages/package_signature.h"
#include "platform/openssl_pointers.h"

namespace pack {
namespace {

using platform::BioPtr;
using platform::CmsPtr;

// Returns a null BIO and sets error when the file cannot be opened; on success error is left as it
// was.
BioPtr OpenPem(const std::filesystem::path& path, const char* what, std::string& error) {
    BioPtr file(BIO_new_file(path.c_str(), "r"));
    if (!file) error = "cannot read the " + std::string(what) + " " + path.string();
    return file;
}

// An installer refuses a publisher whose key, or whose certificate's signature, gives less than
// this: signing with one would only make packages nobody can install.
std::string WeakCryptography(EVP_PKEY* key, X509* certificate) {
    // Security bits measure key strength, not key length, so RSA and EC keys can be compared
    // against the same constant.
    if (EVP_PKEY_get_security_bits(key) < packages::kMinSecurityBits) {
        const char* type = EVP_PKEY_get0_type_name(key);
        return "the signing key is too weak: " + std::string(type != nullptr ? type : "a key") +
               " of " + std::to_string(EVP_PKEY_get_bits(key)) +
               " bits; use RSA of 2048 bits or more, or EC of 224 bits or more";
    }
    int digest = NID_undef;
    int bits = 0;
    // A result other than 1 means OpenSSL could not tell the signature's strength, and the
    // certificate then passes this check.
    if (X509_get_signature_info(certificate, &digest, nullptr, &bits, nullptr) == 1 &&
        bits < packages::kMinSecurityBits) {
        const char* name = OBJ_nid2sn(digest);
        return "the signing certificate is signed with " +
               std::string(name != nullptr ? name : "a weak digest") +
               ", which installers refuse; have it issued with SHA-256 or stronger";
    }
    return {};
}

}  // namespace

// Owns raw OpenSSL objects, which are freed together when it is destroyed. The chain stack is made
// at construction and may be null if that allocation fails, which Load checks.
struct Signer::Identity {
    ~Identity() {
        EVP_PKEY_free(key);
        X509_free(certificate);
        sk_X509_pop_free(chain, X509_free);
    }

    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509) * chain = sk_X509_new_null();
};

Signer::Signer(std::unique_ptr<Identity> identity) : m_identity(std::move(identity)) {}

Signer::~Signer() = default;

std::unique_ptr<Signer> Signer::Load(const SigningFiles& files, std::string& error) {
    // Allocating the identity first means every early return frees whatever has been read so far,
    // through Identity's destructor.
    auto identity = std::make_unique<Identity>();
    const BioPtr key = OpenPem(files.key, "signing key", error);
    if (!key) return nullptr;
    identity->key = PEM_read_bio_PrivateKey(key.get(), nullptr, nullptr, nullptr);
    const BioPtr certificate = OpenPem(files.certificate, "signing certificate", error);
    if (!certificate) return nullptr;
    identity->certificate = PEM_read_bio_X509(certificate.get(), nullptr, nullptr, nullptr);
    // A parse failure of either file, or a missing chain stack, gets the same message.
    if (identity->key == nullptr || identity->certificate == nullptr ||
        identity->chain == nullptr) {
        error = "the signing key or certificate is not in PEM form";
        return nullptr;
    }
    if (X509_check_private_key(identity->certificate, identity->key) != 1) {
        error = "the signing key does not belong to the signing certificate";
        return nullptr;
    }
    // Assigns and tests in one step; a passing check leaves error empty.
    if (error = WeakCryptography(identity->key, identity->certificate); !error.empty())
        return nullptr;
    if (!files.chain.empty()) {
        const BioPtr chain = OpenPem(files.chain, "certificate chain", error);
        if (!chain) return nullptr;
        // Reading stops when PEM_read_bio_X509 fails, which happens at the end of the file. The
        // error that this end leaves on the queue is removed by ERR_clear_error below.
        while (X509* next = PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr)) {
            // A chain file that starts with the signer's own certificate names it once only.
            if (X509_cmp(next, identity->certificate) == 0 ||
                sk_X509_push(identity->chain, next) <= 0) {
                // A certificate the stack did not take, or a duplicate of the signer's own
                // certificate, is freed here. CMS_add1_signer already adds the signer's
                // certificate, so keeping the duplicate would list it twice.
                X509_free(next);
            }
        }
    }
    ERR_clear_error();
    return std::unique_ptr<Signer>(new Signer(std::move(identity)));
}

std::string Signer::Sign(const std::string& bytes) const {
    // A read-only memory BIO over the caller's bytes, which must outlive this call.
    const BioPtr content(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    // CMS_PARTIAL lets the signer be added after CMS_sign. CMS_DETACHED leaves the content out of
    // the signature. CMS_BINARY stops line-ending translation of the bytes.
    const int flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL;
    const CmsPtr cms(content ? CMS_sign(nullptr, nullptr, m_identity->chain, nullptr, flags)
                             : nullptr);
    // Each step runs only if the one before succeeded. CMS_final feeds the content through SHA-256
    // and completes the signer.
    const bool signedIt = cms &&
                          CMS_add1_signer(cms.get(), m_identity->certificate, m_identity->key,
                                          EVP_sha256(), CMS_BINARY) != nullptr &&
                          CMS_final(cms.get(), content.get(), nullptr, flags) == 1;
    std::string signature;
    unsigned char* der = nullptr;
    // i2d allocates der; OPENSSL_free then releases it, or does nothing when der is still null.
    const int length = signedIt ? i2d_CMS_ContentInfo(cms.get(), &der) : 0;
    if (length > 0)
        signature.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    ERR_clear_error();
    return signature;
}

}  // namespace pack
