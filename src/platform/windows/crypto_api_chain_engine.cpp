/*
 * Verifies certificate chains with the Windows CryptoAPI for two uses: TLS server chains for
 * handshakes and code-signing chains for package publishers. It also reads PEM trust anchors and
 * refreshes revocation lists. Both builders put the leaf and the presented certificates in a
 * memory store (joined with the anchors' store for publishers) and build from what is at hand,
 * without network fetches. A ServerChain runs the SSL policy anew for each property asked for,
 * while a PublisherChain is judged once when built and answers from those findings.
 * CachedRevocation reads only cached lists, which RefreshRevocation fills by fetching one list
 * into the system's URL cache.
 */
#include "platform/windows/crypto_api_chain_engine.h"

#include <windows.h>

#include <wincrypt.h>
#include <wininet.h>

#include <algorithm>
#include <cctype>

#include "platform/windows/windows_chain_verdicts.h"

namespace platform {
namespace {

namespace status = chain_status;

// CertVerifyRevocation is given both encoding types, and certificates are X.509 encoded.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// The timeout in milliseconds for one list retrieval, 30 seconds.
constexpr DWORD kRefreshLimitMs = 30000;
// A refresh never takes more than this; a distribution point that sends more is not a CRL.
constexpr DWORD kMaxCrlBytes = 16 * 1024 * 1024;

// Between two certificates read, the question whether to go on is asked this often.
constexpr std::size_t kAskEveryCertificates = 256;

// Deleters for the owning pointers below; each frees its handle with the matching CryptoAPI call.
struct CloseStore {
    void operator()(void* store) const { CertCloseStore(store, 0); }
};
struct FreeCertificate {
    void operator()(const CERT_CONTEXT* certificate) const {
        CertFreeCertificateContext(certificate);
    }
};
struct FreeChain {
    void operator()(const CERT_CHAIN_CONTEXT* chain) const { CertFreeCertificateChain(chain); }
};
struct FreeCrl {
    void operator()(const CRL_CONTEXT* crl) const { CertFreeCRLContext(crl); }
};
struct FreeLocal {
    void operator()(void* memory) const { LocalFree(memory); }
};
using StorePtr = std::unique_ptr<void, CloseStore>;
using CertificatePtr = std::unique_ptr<const CERT_CONTEXT, FreeCertificate>;
using ChainPtr = std::unique_ptr<const CERT_CHAIN_CONTEXT, FreeChain>;
using CrlPtr = std::unique_ptr<const CRL_CONTEXT, FreeCrl>;
// Memory that CryptDecodeObjectEx allocates under CRYPT_DECODE_ALLOC_FLAG is released with
// LocalFree.
template <typename T>
using LocalPtr = std::unique_ptr<T, FreeLocal>;

// A new empty in-memory store; it is null when it cannot be opened, and callers check for that.
StorePtr MemoryStore() {
    return StorePtr(
        CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
}

// Duplicates are kept as they come: looking for them first would make reading a long file
// quadratic.
CertificatePtr AddEncoded(HCERTSTORE store, const EncodedCertificate& encoded) {
    // CERT_STORE_ADD_ALWAYS adds without a duplicate search. The context returned is the store's
    // own copy, and it is null when the bytes do not decode.
    PCCERT_CONTEXT added = nullptr;
    if (encoded.empty() || !CertAddEncodedCertificateToStore(
                               store, X509_ASN_ENCODING, encoded.data(),
                               static_cast<DWORD>(encoded.size()), CERT_STORE_ADD_ALWAYS, &added)) {
        return nullptr;
    }
    return CertificatePtr(added);
}

// A standalone context that belongs to no store; it is null for empty or undecodable bytes.
CertificatePtr Decode(const EncodedCertificate& encoded) {
    if (encoded.empty()) return nullptr;
    return CertificatePtr(CertCreateCertificateContext(X509_ASN_ENCODING, encoded.data(),
                                                       static_cast<DWORD>(encoded.size())));
}

// Copies the DER bytes, so the result does not depend on the context's lifetime.
EncodedCertificate Encoding(PCCERT_CONTEXT certificate) {
    return EncodedCertificate(certificate->pbCertEncoded,
                              certificate->pbCertEncoded + certificate->cbCertEncoded);
}

// With MB_ERR_INVALID_CHARS, invalid UTF-8 makes the size call fail, and the result is then empty,
// the same as for empty text.
std::wstring Widened(const std::string& text) {
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), length);
    return wide;
}

// The leaf, in a store of its own with the certificates presented beside it, where the chain
// engine looks for issuers it does not trust.
struct Presented {
    StorePtr store;
    CertificatePtr leaf;
};

// If the store cannot be opened, both members are null, and GetChain refuses for lack of a leaf. A
// presented certificate that does not decode is skipped, but a bad leaf leaves the leaf null.
Presented PresentedStore(const EncodedCertificate& leaf,
                         const std::vector<EncodedCertificate>& presented) {
    Presented result{MemoryStore(), nullptr};
    if (!result.store) return {};
    result.leaf = AddEncoded(result.store.get(), leaf);
    for (const auto& other : presented) static_cast<void>(AddEncoded(result.store.get(), other));
    return result;
}

// Never from the network: a handshake waits for what is at hand only.
ChainPtr GetChain(const Presented& presented, const char* usage) {
    if (!presented.leaf) return nullptr;
    // The chain must be valid for this one usage, given as the only identifier of an AND match.
    LPSTR usages[] = {const_cast<LPSTR>(usage)};
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof(parameters);
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    // A null engine means the default chain engine. CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL keeps it
    // from fetching issuers or lists over the network.
    if (!CertGetCertificateChain(
            nullptr, presented.leaf.get(), nullptr, presented.store.get(), &parameters,
            CERT_CHAIN_CACHE_END_CERT | CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr, &chain)) {
        return nullptr;
    }
    ChainPtr built(chain);
    // Only the first simple chain is used later, so a chain without one, or one without any
    // element, is refused.
    if (!built || built->cChain == 0 || built->rgpChain[0]->cElement == 0) return nullptr;
    return built;
}

// The elements and revocation of a built chain, whatever it was built for.
class CryptoApiChain : public CertificateChain {
public:
    // The length may be smaller than the built chain, because a publisher chain ends at its
    // anchor; Element and CachedRevocation never look past it. The presented store stays alive
    // because revocation checks search it for issuers.
    CryptoApiChain(ChainPtr chain, StorePtr presented, std::size_t length)
        : m_chain(std::move(chain)), m_presented(std::move(presented)), m_length(length) {}

    std::size_t Length() const override { return m_length; }

    EncodedCertificate Element(std::size_t index) const override {
        // An index past the length gives empty bytes.
        return index < m_length ? Encoding(At(index)) : EncodedCertificate();
    }

    std::uint32_t CachedRevocation(std::size_t index) const override {
        // The last element has no issuer within the length, so it is reported as Ok. With length
        // 3, index 2 gives Ok, and index 0 is checked with At(1) as its issuer.
        if (index + 1 >= m_length) return status::Ok;
        HCERTSTORE stores[] = {m_presented.get()};
        CERT_REVOCATION_PARA parameters{};
        parameters.cbSize = sizeof(parameters);
        parameters.pIssuerCert = At(index + 1);
        parameters.cCertStore = 1;
        parameters.rgCertStore = stores;
        CERT_REVOCATION_STATUS revocation{};
        revocation.cbSize = sizeof(revocation);
        // The revocation call takes a non-const array, though it only reads the certificate.
        PVOID certificates[] = {const_cast<PCERT_CONTEXT>(At(index))};
        const bool verified =
            CertVerifyRevocation(kEncoding, CERT_CONTEXT_REVOCATION_TYPE, 1, certificates,
                                 CERT_VERIFY_CACHE_ONLY_BASED_REVOCATION, &parameters,
                                 &revocation) != FALSE;
        return RevocationVerdict(verified, revocation.dwError);
    }

protected:
    // Every element access goes through the first simple chain.
    const CERT_SIMPLE_CHAIN& Simple() const { return *m_chain->rgpChain[0]; }
    PCCERT_CONTEXT At(std::size_t index) const { return Simple().rgpElement[index]->pCertContext; }
    const CERT_CHAIN_CONTEXT* Context() const { return m_chain.get(); }

private:
    const ChainPtr m_chain;
    const StorePtr m_presented;
    const std::size_t m_length;
};

// Each evaluation ignores every failure but the one of its property.
struct PolicyFlags {
    // Passed as dwFlags of CERT_CHAIN_POLICY_PARA.
    DWORD policy;
    // Passed as fdwChecks of the SSL extra policy parameters.
    DWORD checks;
};

// Each set ignores the failures that belong to the other three properties, and every set ignores
// revocation, which CachedRevocation judges on its own. Structure keeps the usage check and the
// faults no flag can ignore. RootTrust keeps the unknown-CA check, TimeValidity the date check,
// and HostName the name check.
constexpr PolicyFlags kStructureFlags{
    CERT_CHAIN_POLICY_IGNORE_ALL_NOT_TIME_VALID_FLAGS | CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG |
        CERT_CHAIN_POLICY_IGNORE_INVALID_NAME_FLAG | CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS,
    SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
        SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_REVOCATION};
constexpr PolicyFlags kRootTrustFlags{
    CERT_CHAIN_POLICY_IGNORE_ALL_NOT_TIME_VALID_FLAGS | CERT_CHAIN_POLICY_IGNORE_WRONG_USAGE_FLAG |
        CERT_CHAIN_POLICY_IGNORE_INVALID_NAME_FLAG | CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS,
    SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
        SECURITY_FLAG_IGNORE_WRONG_USAGE | SECURITY_FLAG_IGNORE_REVOCATION};
constexpr PolicyFlags kTimeValidityFlags{
    CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG | CERT_CHAIN_POLICY_IGNORE_WRONG_USAGE_FLAG |
        CERT_CHAIN_POLICY_IGNORE_INVALID_NAME_FLAG | CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS,
    SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_WRONG_USAGE |
        SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_REVOCATION};
constexpr PolicyFlags kHostNameFlags{
    CERT_CHAIN_POLICY_IGNORE_ALL_NOT_TIME_VALID_FLAGS | CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG |
        CERT_CHAIN_POLICY_IGNORE_WRONG_USAGE_FLAG | CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS,
    SECURITY_FLAG_IGNORE_CERT_DATE_INVALID | SECURITY_FLAG_IGNORE_WRONG_USAGE |
        SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_REVOCATION};
// A change to any set, or to a flag's value in the SDK headers, fails these checks at build time.
static_assert(kStructureFlags.policy == 0x0F57 && kStructureFlags.checks == 0x3180);
static_assert(kRootTrustFlags.policy == 0x0F67 && kRootTrustFlags.checks == 0x3280);
static_assert(kTimeValidityFlags.policy == 0x0F70 && kTimeValidityFlags.checks == 0x1380);
static_assert(kHostNameFlags.policy == 0x0F37 && kHostNameFlags.checks == 0x2380);

PolicyFlags FlagsOf(ChainPolicy policy) {
    switch (policy) {
        case ChainPolicy::Structure:
            return kStructureFlags;
        case ChainPolicy::RootTrust:
            return kRootTrustFlags;
        case ChainPolicy::TimeValidity:
            return kTimeValidityFlags;
        case ChainPolicy::HostName:
            return kHostNameFlags;
    }
    // A value outside the enumeration, as a cast can make, is judged with the Structure flags.
    return kStructureFlags;
}

// A server's chain, each property judged by the SSL policy when it is asked for.
class ServerChain : public CryptoApiChain {
public:
    ServerChain(ChainPtr chain, StorePtr presented, std::size_t length, std::wstring hostName)
        : CryptoApiChain(std::move(chain), std::move(presented), length),
          m_hostName(std::move(hostName)) {}

    std::uint32_t Evaluate(ChainPolicy policy) const override {
        // Without a host name there is nothing to match, so the result comes from
        // StructuralFailure of the chain's trust bits rather than from the policy.
        if (policy == ChainPolicy::HostName && m_hostName.empty())
            return StructuralFailure(Context()->TrustStatus.dwErrorStatus);
        const PolicyFlags flags = FlagsOf(policy);
        // The SSL parameters take a non-const string, while the member is const and this method is
        // const, hence the copy.
        std::wstring hostName = m_hostName;
        SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
        ssl.cbSize = sizeof(ssl);
        ssl.dwAuthType = AUTHTYPE_SERVER;
        ssl.fdwChecks = flags.checks;
        // An empty name can only reach this point for the other three policies, and it is then
        // passed as null.
        ssl.pwszServerName = hostName.empty() ? nullptr : hostName.data();
        CERT_CHAIN_POLICY_PARA parameters{};
        parameters.cbSize = sizeof(parameters);
        parameters.dwFlags = flags.policy;
        parameters.pvExtraPolicyPara = &ssl;
        CERT_CHAIN_POLICY_STATUS result{};
        result.cbSize = sizeof(result);
        if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, Context(), &parameters,
                                              &result)) {
            const DWORD error = GetLastError();
            // A failed call with no last error is reported as BasicConstraints rather than as 0.
            return error != 0 ? error : status::BasicConstraints;
        }
        // PolicyVerdict combines the policy's error with the chain's trust bits.
        return PolicyVerdict(result.dwError, Context()->TrustStatus.dwErrorStatus);
    }

private:
    const std::wstring m_hostName;
};

// What a code-signing chain was found to be, by the property it belongs to.
struct PublisherFindings {
    // When this is not Ok, it is the answer to every policy, whatever the other findings say.
    std::uint32_t structural = status::Ok;  // fails every evaluation
    bool wrongUsage = false;
    bool untrustedRoot = false;
    bool outsideValidity = false;
};

// A package signer's chain, judged once when it is built.
class PublisherChain : public CryptoApiChain {
public:
    PublisherChain(ChainPtr chain, StorePtr presented, std::size_t length,
                   PublisherFindings findings)
        : CryptoApiChain(std::move(chain), std::move(presented), length), m_findings(findings) {}

    std::uint32_t Evaluate(ChainPolicy policy) const override {
        if (m_findings.structural != status::Ok) return m_findings.structural;
        switch (policy) {
            case ChainPolicy::Structure:
                return m_findings.wrongUsage ? status::WrongUsage : status::Ok;
            case ChainPolicy::RootTrust:
                return m_findings.untrustedRoot ? status::UntrustedRoot : status::Ok;
            case ChainPolicy::TimeValidity:
                return m_findings.outsideValidity ? status::Expired : status::Ok;
            case ChainPolicy::HostName:
                // A signer's chain has no host to match, so this property always passes.
                return status::Ok;
        }
        // Reached only for a value outside the enumeration, which then fails.
        return status::BasicConstraints;
    }

private:
    const PublisherFindings m_findings;
};

// The extended key usages a certificate is limited to; none when it names no limit.
struct Usages {
    // True whenever the extension is present, even when it cannot be decoded.
    bool limited = false;
    std::vector<std::string> identifiers;
    // Identifiers are compared as exact strings.
    bool Allows(const char* identifier) const {
        return std::find(identifiers.begin(), identifiers.end(), identifier) != identifiers.end();
    }
};

Usages ExtendedUsages(PCCERT_CONTEXT certificate) {
    const CERT_INFO* info = certificate->pCertInfo;
    const CERT_EXTENSION* extension =
        CertFindExtension(szOID_ENHANCED_KEY_USAGE, info->cExtension, info->rgExtension);
    Usages usages;
    // Without the extension, limited stays false and the list stays empty.
    if (extension == nullptr) return usages;
    usages.limited = true;
    CERT_ENHKEY_USAGE* decoded = nullptr;
    DWORD size = 0;
    // An extension that cannot be read limits the certificate to nothing.
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ENHANCED_KEY_USAGE, extension->Value.pbData,
                             extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded,
                             &size)) {
        return usages;
    }
    const LocalPtr<CERT_ENHKEY_USAGE> owned(decoded);
    for (DWORD i = 0; i < decoded->cUsageIdentifier; ++i)
        usages.identifiers.emplace_back(decoded->rgpszUsageIdentifier[i]);
    return usages;
}

// CertGetIntendedKeyUsage fails with last error 0 when the certificate names no key usage, and
// that counts as allowed. Any other failure refuses. Only the first byte, which holds the
// digital-signature bit, is read.
bool SignsDigitally(PCCERT_CONTEXT certificate) {
    BYTE usage = 0;
    if (!CertGetIntendedKeyUsage(X509_ASN_ENCODING, certificate->pCertInfo, &usage, 1))
        return GetLastError() == 0;  // no key usage named: any
    // The key must be marked for digital signatures.
    return (usage & CERT_DIGITAL_SIGNATURE_KEY_USAGE) != 0;
}

// The signer must be meant for signing code, and no issuer below the end of the chain may have
// been limited to other uses.
bool AllowsCodeSigning(const CERT_SIMPLE_CHAIN& chain, std::size_t end) {
    // Elements are checked from the leaf up to and including end. With end 2, the leaf and index 1
    // are checked, while the element at end is passed over by both branches.
    for (std::size_t index = 0; index <= end; ++index) {
        const PCCERT_CONTEXT element = chain.rgpElement[index]->pCertContext;
        const Usages usages = ExtendedUsages(element);
        // The leaf needs the code-signing usage named explicitly. A leaf without the extension has
        // no identifiers and is refused.
        if (index == 0) {
            if (!usages.Allows(szOID_PKIX_KP_CODE_SIGNING) || !SignsDigitally(element))
                return false;
        } else if (index < end && usages.limited && !usages.Allows(szOID_PKIX_KP_CODE_SIGNING) &&
                   !usages.Allows(szOID_ANY_ENHANCED_KEY_USAGE)) {
            // An intermediate limited to other uses, with neither code signing nor any-usage,
            // refuses the chain.
            return false;
        }
    }
    return true;
}

bool WeakKey(PCCERT_CONTEXT certificate) {
    // CertGetPublicKeyLength returns 0 when it cannot tell the length.
    const CERT_PUBLIC_KEY_INFO& key = certificate->pCertInfo->SubjectPublicKeyInfo;
    const DWORD bits =
        CertGetPublicKeyLength(X509_ASN_ENCODING, const_cast<CERT_PUBLIC_KEY_INFO*>(&key));
    const std::string algorithm = key.Algorithm.pszObjId;
    // RSA and DSA keys under 2048 bits are weak; a length of 0 also counts as weak here.
    if (algorithm == szOID_RSA_RSA || algorithm == szOID_X957_DSA) return bits < 2048;
    // Elliptic-curve keys under 224 bits are weak, but an unknown length of 0 is not. Other
    // algorithms never count as weak.
    return algorithm == szOID_ECC_PUBLIC_KEY && bits != 0 && bits < 224;
}

bool WeakSignature(PCCERT_CONTEXT certificate) {
    // The signature algorithm's OID information carries the digest algorithm in Algid.
    const PCCRYPT_OID_INFO signature = CryptFindOIDInfo(
        CRYPT_OID_INFO_OID_KEY, certificate->pCertInfo->SignatureAlgorithm.pszObjId,
        CRYPT_SIGN_ALG_OID_GROUP_ID);
    // An unknown signature algorithm is not counted as weak.
    if (signature == nullptr) return false;
    const ALG_ID digest = signature->Algid;
    return digest == CALG_MD2 || digest == CALG_MD4 || digest == CALG_MD5 || digest == CALG_SHA1;
}

// Code outlives the connection it came over: what signs it must hold longer than a session. The
// end of the chain vouches for itself, so its own signature is not judged.
bool UsesWeakCryptography(const CERT_SIMPLE_CHAIN& chain, std::size_t end) {
    for (std::size_t index = 0; index <= end; ++index) {
        const PCCERT_CONTEXT element = chain.rgpElement[index]->pCertContext;
        // The key is checked on every element, the end included; the signature is checked only
        // below end.
        if (WeakKey(element) || (index < end && WeakSignature(element))) return true;
    }
    return false;
}

// Where a publishers file's certificate stands in the chain, if one does: any of them ends it.
std::size_t AnchorIndex(const CERT_SIMPLE_CHAIN& chain, HCERTSTORE anchors) {
    // CERT_FIND_EXISTING matches the same certificate. The scan runs from the leaf up, so the
    // lowest matching element wins: in leaf, intermediate, root with the intermediate as anchor,
    // the result is 1.
    for (DWORD index = 0; index < chain.cElement; ++index) {
        const PCCERT_CONTEXT found =
            CertFindCertificateInStore(anchors, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                       chain.rgpElement[index]->pCertContext, nullptr);
        if (found != nullptr) {
            CertFreeCertificateContext(found);
            return index;
        }
    }
    // The element count means no anchor was found.
    return chain.cElement;
}

PublisherFindings JudgePublisher(const CERT_SIMPLE_CHAIN& chain, std::size_t end, bool anchored,
                                 bool byAnchors) {
    // Up to an anchor only what lies below it counts; else the whole chain, with how it ends.
    DWORD trust = 0;
    // Per-element bits up to the anchor are combined, so problems that lie only above the anchor,
    // such as the system's view of the root, are left out.
    if (anchored) {
        for (std::size_t index = 0; index <= end; ++index)
            trust |= chain.rgpElement[index]->TrustStatus.dwErrorStatus;
    } else {
        // Without an anchor, the simple chain's overall status is used, which includes how the
        // chain ends.
        trust = chain.TrustStatus.dwErrorStatus;
    }
    PublisherFindings findings;
    findings.structural = StructuralFailure(trust);
    // Weak cryptography is looked for only when no structural fault was found, so a structural
    // fault takes precedence.
    if (findings.structural == status::Ok && UsesWeakCryptography(chain, end))
        findings.structural = status::WeakCryptography;
    // Either the engine's own usage bit or the stricter code-signing check below is enough to mark
    // a wrong usage.
    findings.wrongUsage =
        (trust & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) != 0 || !AllowsCodeSigning(chain, end);
    // When anchors were given, reaching one is the only root trust that counts, and the machine's
    // roots are ignored. Without anchors, the engine's untrusted-root bit decides.
    findings.untrustedRoot = byAnchors ? !anchored : (trust & CERT_TRUST_IS_UNTRUSTED_ROOT) != 0;
    findings.outsideValidity = (trust & CERT_TRUST_IS_NOT_TIME_VALID) != 0;
    return findings;
}

// The certificates of a publishers file, in a store that chains look them up in.
// Threads: immutable once read; the store is only searched after that.
class CryptoApiAnchors : public TrustAnchors {
public:
    // The count is the number of certificate blocks that were read into the store.
    CryptoApiAnchors(StorePtr store, std::size_t count)
        : m_store(std::move(store)), m_count(count) {}
    std::size_t Count() const override { return m_count; }
    HCERTSTORE Store() const { return m_store.get(); }

private:
    const StorePtr m_store;
    const std::size_t m_count;
};

// A collection store that searches both the presented certificates and the anchors. Any failure
// gives null, and BuildPublisherChain then refuses.
StorePtr WithAnchors(StorePtr presented, const CryptoApiAnchors& anchors) {
    StorePtr joined(
        CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
    if (!presented || !joined || !CertAddStoreToCollection(joined.get(), presented.get(), 0, 0) ||
        !CertAddStoreToCollection(joined.get(), anchors.Store(), 0, 0)) {
        return nullptr;
    }
    return joined;
}

// One "-----BEGIN name-----" ... "-----END name-----" block of a PEM text.
struct PemBlock {
    // Empty when the header line was malformed.
    std::string name;
    // Points into the caller's text, so that text must outlive the block.
    std::string_view body;
    // False when the header, or the END line after it, was not found; NextBlock then has moved to
    // the end.
    bool complete = false;
};

constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kDashes = "-----";

// The next block from position on, which moves past it; false at the end of the text.
bool NextBlock(std::string_view text, std::size_t& position, PemBlock& block) {
    const std::size_t begin = text.find(kBegin, position);
    if (begin == std::string_view::npos) return false;
    const std::size_t nameStart = begin + kBegin.size();
    const std::size_t nameEnd = text.find(kDashes, nameStart);
    // When the text has no newline, lineEnd is npos, and the check below cannot refuse on its
    // account.
    const std::size_t lineEnd = text.find('\n', nameStart);
    block = PemBlock{};
    // Closing dashes that are missing, or found only on a later line, mean the header is broken. A
    // single incomplete block is returned, and the text is then treated as ended.
    if (nameEnd == std::string_view::npos || nameEnd > lineEnd) {
        position = text.size();
        return true;
    }
    // For "-----BEGIN CERTIFICATE-----" the name is "CERTIFICATE", and the END line must repeat it
    // exactly.
    block.name = std::string(text.substr(nameStart, nameEnd - nameStart));
    const std::size_t bodyStart = nameEnd + kDashes.size();
    const std::string end = "-----END " + block.name + "-----";
    const std::size_t bodyEnd = text.find(end, bodyStart);
    // Another block beginning first means this one was cut off.
    const std::size_t nextBegin = text.find(kBegin, bodyStart);
    // A missing END line, or another BEGIN that comes first, ends reading with an incomplete
    // block.
    if (bodyEnd == std::string_view::npos || nextBegin < bodyEnd) {
        position = text.size();
        return true;
    }
    block.body = text.substr(bodyStart, bodyEnd - bodyStart);
    block.complete = true;
    // Reading continues after the END line, so text between blocks is ignored.
    position = bodyEnd + end.size();
    return true;
}

// The first call only asks for the size. A size of zero counts as failure, so an empty body is
// refused.
bool Base64Decode(std::string_view body, std::vector<unsigned char>& bytes) {
    DWORD size = 0;
    const DWORD length = static_cast<DWORD>(body.size());
    if (!CryptStringToBinaryA(body.data(), length, CRYPT_STRING_BASE64, nullptr, &size, nullptr,
                              nullptr) ||
        size == 0) {
        return false;
    }
    bytes.resize(size);
    if (!CryptStringToBinaryA(body.data(), length, CRYPT_STRING_BASE64, bytes.data(), &size,
                              nullptr, nullptr)) {
        return false;
    }
    // The second call reports the size it wrote, and the vector is trimmed to that size.
    bytes.resize(size);
    return true;
}

// The PEM names under which a certificate is accepted.
bool IsCertificateBlock(const std::string& name) {
    return name == "CERTIFICATE" || name == "X509 CERTIFICATE" || name == "TRUSTED CERTIFICATE";
}

// The one place a list may come from: a fetch by any other scheme could read the machine's own
// files or reach a directory service for a hostile certificate.
bool FetchableUrl(const std::string& url) {
    std::string scheme = url.substr(0, url.find(':'));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return (scheme == "http" || scheme == "https") && url.find("://") == scheme.size();
}

// Returns the first full-name URL entry that passes FetchableUrl. Relative names and non-URL
// entries are skipped, and an empty result means there is nothing to fetch.
std::string DistributionPoint(PCCERT_CONTEXT certificate) {
    const CERT_INFO* info = certificate->pCertInfo;
    const CERT_EXTENSION* extension =
        CertFindExtension(szOID_CRL_DIST_POINTS, info->cExtension, info->rgExtension);
    CRL_DIST_POINTS_INFO* points = nullptr;
    DWORD size = 0;
    if (extension == nullptr ||
        !CryptDecodeObjectEx(X509_ASN_ENCODING, X509_CRL_DIST_POINTS, extension->Value.pbData,
                             extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &points,
                             &size)) {
        return {};
    }
    const LocalPtr<CRL_DIST_POINTS_INFO> owned(points);
    for (DWORD i = 0; i < points->cDistPoint; ++i) {
        const CRL_DIST_POINT_NAME& name = points->rgDistPoint[i].DistPointName;
        if (name.dwDistPointNameChoice != CRL_DIST_POINT_FULL_NAME) continue;
        for (DWORD j = 0; j < name.FullName.cAltEntry; ++j) {
            const CERT_ALT_NAME_ENTRY& entry = name.FullName.rgAltEntry[j];
            if (entry.dwAltNameChoice != CERT_ALT_NAME_URL) continue;
            std::string url;
            for (const wchar_t* c = entry.pwszURL; *c != L'\0'; ++c) {
                // Whitespace, control or non-ASCII characters end the whole search with nothing,
                // not just this entry.
                if (*c <= 0x20 || *c >= 0x7F) return {};  // not a URL as certificates write them
                url += static_cast<char>(*c);
            }
            if (FetchableUrl(url)) return url;
        }
    }
    return {};
}

// A null flag never stops.
bool Stopped(const std::atomic<bool>* stop) {
    return stop != nullptr && stop->load();
}

}  // namespace

// The chain is built for server authentication. Its presented store moves into the result, where
// revocation checks use it.
std::unique_ptr<CertificateChain> CryptoApiChainEngine::BuildChain(
    const EncodedCertificate& leaf, const std::vector<EncodedCertificate>& presented,
    const std::string& hostName) const {
    Presented certificates = PresentedStore(leaf, presented);
    ChainPtr chain = GetChain(certificates, szOID_PKIX_KP_SERVER_AUTH);
    if (!chain) return nullptr;
    // The whole first simple chain counts: a server chain has no anchor to cut it short.
    const std::size_t length = chain->rgpChain[0]->cElement;
    return std::make_unique<ServerChain>(std::move(chain), std::move(certificates.store), length,
                                         Widened(hostName));
}

// Fills a memory store with every certificate block in the text and fails on the first damaged
// block. The count of certificates is kept for the result.
std::shared_ptr<const TrustAnchors> CryptoApiChainEngine::ReadAnchors(
    const std::string& pemText, const std::function<bool()>& keepReading,
    std::string& problem) const {
    problem.clear();
    StorePtr store = MemoryStore();
    if (!store) {
        problem = "it cannot be read";
        return nullptr;
    }
    std::size_t count = 0;
    std::size_t position = 0;
    PemBlock block;
    std::vector<unsigned char> bytes;
    for (std::size_t read = 0; NextBlock(pemText, position, block); ++read) {
        // The caller is asked before block 256, 512 and so on (read = 255, 511, …). An empty
        // function is never asked. A stop returns null with the problem left empty.
        if (read % kAskEveryCertificates == kAskEveryCertificates - 1 && keepReading &&
            !keepReading())
            return nullptr;
        // Blocks of other kinds are passed over, but only once they have been read whole.
        const bool decoded = block.complete && Base64Decode(block.body, bytes);
        // A decoded block of another kind is skipped and does not count.
        if (decoded && !IsCertificateBlock(block.name)) continue;
        // An incomplete block of any name, a bad body, or a certificate that does not decode is
        // reported with count + 1: the position among the certificates accepted so far.
        if (!decoded || !AddEncoded(store.get(), bytes)) {
            problem = "certificate " + std::to_string(count + 1) +
                      " in it is damaged or is not a certificate";
            return nullptr;
        }
        ++count;
    }
    // The message tells a text with no BEGIN line at all apart from one whose blocks were all of
    // other kinds.
    if (count == 0) {
        problem = pemText.find("-----BEGIN") == std::string::npos
                      ? "it holds no PEM certificate (a DER file must be converted to PEM)"
                      : "it holds no certificate";
        return nullptr;
    }
    return std::make_shared<CryptoApiAnchors>(std::move(store), count);
}

std::unique_ptr<CertificateChain> CryptoApiChainEngine::BuildPublisherChain(
    const EncodedCertificate& signer, const std::vector<EncodedCertificate>& presented,
    const TrustAnchors* anchors) const {
    // Anchors read by another engine type are refused. Null anchors mean the machine's own roots
    // judge the chain.
    const auto* trusted = dynamic_cast<const CryptoApiAnchors*>(anchors);
    if (anchors != nullptr && trusted == nullptr) return nullptr;
    Presented certificates = PresentedStore(signer, presented);
    // The anchors stand beside the presented certificates, so that a chain can reach them when
    // the package does not carry them.
    if (trusted != nullptr) {
        // On failure the presented store has already been handed over, so the build is given up.
        certificates.store = WithAnchors(std::move(certificates.store), *trusted);
        if (!certificates.store) return nullptr;
    }
    ChainPtr chain = GetChain(certificates, szOID_PKIX_KP_CODE_SIGNING);
    if (!chain) return nullptr;
    const CERT_SIMPLE_CHAIN& simple = *chain->rgpChain[0];
    // Without anchors, the element count stands for "no anchor", and the chain then runs to its
    // last element.
    const std::size_t anchor =
        trusted != nullptr ? AnchorIndex(simple, trusted->Store()) : simple.cElement;
    const bool anchored = anchor < simple.cElement;
    // With the chain leaf, intermediate, root and the intermediate as anchor, end is 1 and the
    // chain's length is 2.
    const std::size_t end = anchored ? anchor : simple.cElement - 1;
    const PublisherFindings findings = JudgePublisher(simple, end, anchored, trusted != nullptr);
    return std::make_unique<PublisherChain>(std::move(chain), std::move(certificates.store),
                                            end + 1, findings);
}

// Fetches the issuer's revocation list for the certificate into the system's URL cache. Every
// failure is silent, and the stop flag is read before and after the fetch.
void CryptoApiChainEngine::RefreshRevocation(const EncodedCertificate& certificate,
                                             const EncodedCertificate& issuer,
                                             const std::atomic<bool>* stop) const {
    if (Stopped(stop)) return;
    // Either certificate failing to decode leaves nothing to do.
    const CertificatePtr subject = Decode(certificate);
    const CertificatePtr signer = Decode(issuer);
    if (!subject || !signer) return;
    const std::string url = DistributionPoint(subject.get());
    // A certificate without a usable HTTP or HTTPS distribution point is not refreshed.
    if (url.empty()) return;
    // Retrieved this way, the list goes into the system's URL cache, where the cache-only checks
    // of later chains read it.
    LPVOID fetched = nullptr;
    // CRYPT_WIRE_ONLY_RETRIEVAL goes to the network even when a cached copy exists, and
    // kRefreshLimitMs bounds the wait.
    if (!CryptRetrieveObjectByUrlA(url.c_str(), CONTEXT_OID_CRL, CRYPT_WIRE_ONLY_RETRIEVAL,
                                   kRefreshLimitMs, &fetched, nullptr, nullptr, nullptr, nullptr)) {
        return;
    }
    const CrlPtr crl(static_cast<PCCRL_CONTEXT>(fetched));
    // A stop that arrives during the fetch still returns here, after the list has been fetched.
    if (Stopped(stop) || crl == nullptr) return;
    // A list its issuer did not sign says nothing about the issuer's certificates: it leaves the
    // cache again where the cache is the URL cache (Windows' own revocation check tests the
    // signature again itself).
    if (!CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CRL,
                                           const_cast<PCRL_CONTEXT>(crl.get()),
                                           CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                           const_cast<PCERT_CONTEXT>(signer.get()), 0, nullptr)) {
        // The result of deleting the cache entry is ignored.
        DeleteUrlCacheEntryA(url.c_str());
    }
}

}  // namespace platform
