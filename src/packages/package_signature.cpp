#include "packages/package_signature.h"

#include <memory>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "platform/openssl_pointers.h"
#include "platform/x509_encoding.h"

namespace packages {
namespace {

struct FreeSigners {
    // CMS_get0_signers lends its certificates: only the stack is the caller's.
    void operator()(STACK_OF(X509) * certificates) const { sk_X509_free(certificates); }
};
using SignersPtr = std::unique_ptr<STACK_OF(X509), FreeSigners>;

platform::CmsPtr ParseCms(const std::string& signature) {
    const auto* cursor = reinterpret_cast<const unsigned char*>(signature.data());
    platform::CmsPtr cms(
        d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(signature.size())));
    // Bytes after the structure would be bytes nobody signed or checked.
    const bool whole = cms && cursor == reinterpret_cast<const unsigned char*>(signature.data()) +
                                            signature.size();
    return whole ? std::move(cms) : nullptr;
}

// A signed-data structure without content of its own, and with one signer. Empty, or what is wrong.
std::string CheckShape(CMS_ContentInfo* cms) {
    if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed || CMS_is_detached(cms) != 1) {
        return "the package's signature is not a detached CMS signature";
    }
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
    if (infos == nullptr || sk_CMS_SignerInfo_num(infos) != 1) {
        return "the package's signature does not have exactly one signer";
    }
    return {};
}

std::string AlgorithmName(int nid) {
    const char* name = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
    return name != nullptr ? name : "an unknown algorithm";
}

// The digest the signer used, and the one its signature algorithm names (an algorithm such as
// ECDSA with SHA-1 names one of its own), must each be SHA-2: one that collides lets a signature
// over one manifest stand for another.
std::string CheckDigests(CMS_ContentInfo* cms) {
    X509_ALGOR* digest = nullptr;
    X509_ALGOR* signature = nullptr;
    CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms), 0), nullptr,
                             nullptr, &digest, &signature);
    if (digest == nullptr || signature == nullptr) return "the package's signature names no digest";
    const auto sha2 = [](int nid) {
        return nid == NID_sha256 || nid == NID_sha384 || nid == NID_sha512;
    };
    const int digestNid = OBJ_obj2nid(digest->algorithm);
    int signedDigestNid = NID_undef;
    const bool names =
        OBJ_find_sigid_algs(OBJ_obj2nid(signature->algorithm), &signedDigestNid, nullptr) == 1;
    const int weak = !sha2(digestNid) ? digestNid
                     : names && signedDigestNid != NID_undef && !sha2(signedDigestNid)
                         ? signedDigestNid
                         : NID_undef;
    if (!sha2(digestNid) || weak != NID_undef) {
        return "the package's signature was made with the digest " +
               AlgorithmName(weak != NID_undef ? weak : digestNid) +
               ", which is not accepted (only SHA-256, SHA-384 and SHA-512 are)";
    }
    return {};
}

// The signer's key must be one that nobody can feasibly break.
std::string CheckKey(X509* certificate) {
    EVP_PKEY* key = X509_get0_pubkey(certificate);
    if (key == nullptr) return "the publisher's key cannot be read";
    const int bits = EVP_PKEY_get_security_bits(key);
    if (bits >= kMinSecurityBits) return {};
    const char* type = EVP_PKEY_get0_type_name(key);
    return "the publisher's key is too weak to be trusted (" +
           std::string(type != nullptr ? type : "a key") + " of " +
           std::to_string(EVP_PKEY_get_bits(key)) +
           " bits; RSA of 2048 bits or EC of 224 bits at least)";
}

std::string SubjectText(X509* certificate) {
    const platform::BioPtr text(BIO_new(BIO_s_mem()));
    if (!text || X509_NAME_print_ex(text.get(), X509_get_subject_name(certificate), 0,
                                    XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) {
        return {};
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(text.get(), &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

std::string CollectSigner(CMS_ContentInfo* cms, PackageSigner& signer) {
    const SignersPtr signers(CMS_get0_signers(cms));
    if (!signers || sk_X509_num(signers.get()) != 1)
        return "the package's signature does not carry its signer's certificate";
    X509* const certificate = sk_X509_value(signers.get(), 0);
    signer.weakKey = CheckKey(certificate);
    signer.certificate = platform::Encode(certificate);
    signer.subject = SubjectText(certificate);
    const platform::CertificatesPtr carried(CMS_get1_certs(cms));
    for (int i = 0; carried && i < sk_X509_num(carried.get()); ++i) {
        X509* const other = sk_X509_value(carried.get(), i);
        if (X509_cmp(other, certificate) != 0) signer.presented.push_back(platform::Encode(other));
    }
    return signer.certificate.empty() ? "the certificate of the package's signer cannot be read"
                                      : std::string();
}

// The manifest's bytes for CMS_verify, behind a filter: given a memory source itself, OpenSSL 3.0
// copies it into a source of its own, which it loses when the signature names a digest it cannot
// set up.
struct FreeBioChain {
    void operator()(BIO* chain) const { BIO_free_all(chain); }
};
using BioChainPtr = std::unique_ptr<BIO, FreeBioChain>;

BioChainPtr ContentOf(const std::string& manifest) {
    platform::BioPtr bytes(BIO_new_mem_buf(manifest.data(), static_cast<int>(manifest.size())));
    BioChainPtr filter(BIO_new(BIO_f_null()));
    if (!bytes || !filter) return nullptr;
    BIO_push(filter.get(), bytes.release());
    return filter;
}

}  // namespace

bool VerifyManifestSignature(const std::string& manifest, const std::string& signature,
                             PackageSigner& signer, std::string& problem) {
    const platform::CmsPtr cms = ParseCms(signature);
    const BioChainPtr content = ContentOf(manifest);
    if (!cms || !content) {
        problem = "the package's signature is damaged: it is not a CMS signature in DER";
    } else if (problem = CheckShape(cms.get()); problem.empty()) {
        problem = CheckDigests(cms.get());
    }
    // Who the signer is, and whether anyone should trust them, is the chain engine's to judge;
    // here only the signature itself is checked, with the certificate it names.
    if (problem.empty() && CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                                      CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
        problem =
            "the package's signature does not fit its manifest: the manifest was changed after the "
            "package was signed, or the signature is damaged";
    }
    if (problem.empty()) problem = CollectSigner(cms.get(), signer);
    ERR_clear_error();
    return problem.empty();
}

}  // namespace packages
