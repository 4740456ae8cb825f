#include "platform/package_signature.h"

#include <memory>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "platform/openssl_pointers.h"
#include "platform/x509_encoding.h"

namespace platform {
namespace {

struct FreeSigners {
    // CMS_get0_signers lends its certificates: only the stack is the caller's.
    void operator()(STACK_OF(X509) * certificates) const { sk_X509_free(certificates); }
};
using SignersPtr = std::unique_ptr<STACK_OF(X509), FreeSigners>;

CmsPtr ParseCms(const std::string& signature) {
    const auto* cursor = reinterpret_cast<const unsigned char*>(signature.data());
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(signature.size())));
    // Bytes after the structure would be bytes nobody signed or checked.
    const bool whole = cms && cursor == reinterpret_cast<const unsigned char*>(signature.data()) +
                                            signature.size();
    return whole ? std::move(cms) : nullptr;
}

// A signed-data structure without content of its own, and with one signer using a SHA-2 digest.
bool WellFormed(CMS_ContentInfo* cms) {
    if (OBJ_obj2nid(CMS_get0_type(cms)) != NID_pkcs7_signed || CMS_is_detached(cms) != 1) return false;
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
    if (infos == nullptr || sk_CMS_SignerInfo_num(infos) != 1) return false;
    X509_ALGOR* digest = nullptr;
    CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(infos, 0), nullptr, nullptr, &digest, nullptr);
    if (digest == nullptr) return false;
    const int algorithm = OBJ_obj2nid(digest->algorithm);
    return algorithm == NID_sha256 || algorithm == NID_sha384 || algorithm == NID_sha512;
}

std::string SubjectText(X509* certificate) {
    const BioPtr text(BIO_new(BIO_s_mem()));
    if (!text || X509_NAME_print_ex(text.get(), X509_get_subject_name(certificate), 0,
                                    XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0) {
        return {};
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(text.get(), &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

bool CollectSigner(CMS_ContentInfo* cms, PackageSigner& signer) {
    const SignersPtr signers(CMS_get0_signers(cms));
    if (!signers || sk_X509_num(signers.get()) != 1) return false;
    X509* const certificate = sk_X509_value(signers.get(), 0);
    signer.certificate = Encode(certificate);
    signer.subject = SubjectText(certificate);
    const CertificatesPtr carried(CMS_get1_certs(cms));
    for (int i = 0; carried && i < sk_X509_num(carried.get()); ++i) {
        X509* const other = sk_X509_value(carried.get(), i);
        if (X509_cmp(other, certificate) != 0) signer.presented.push_back(Encode(other));
    }
    return !signer.certificate.empty();
}

}  // namespace

bool VerifyManifestSignature(const std::string& manifest, const std::string& signature,
                             PackageSigner& signer) {
    const CmsPtr cms = ParseCms(signature);
    const BioPtr content(BIO_new_mem_buf(manifest.data(), static_cast<int>(manifest.size())));
    // Who the signer is, and whether anyone should trust them, is the chain engine's to judge;
    // here only the signature itself is checked, with the certificate it names.
    const bool verified = cms && content && WellFormed(cms.get()) &&
                          CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                                     CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) == 1 &&
                          CollectSigner(cms.get(), signer);
    ERR_clear_error();
    return verified;
}

}  // namespace platform
