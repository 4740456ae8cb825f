#pragma once

#include <memory>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/x509.h>

namespace platform {

// Owning pointers to the OpenSSL objects that more than one part of the code makes and frees.
struct FreeBio {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct FreeCms {
    void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};
// A stack that owns its certificates as well.
struct FreeCertificates {
    void operator()(STACK_OF(X509) * certificates) const {
        sk_X509_pop_free(certificates, X509_free);
    }
};
using BioPtr = std::unique_ptr<BIO, FreeBio>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, FreeCms>;
using CertificatesPtr = std::unique_ptr<STACK_OF(X509), FreeCertificates>;

}  // namespace platform
