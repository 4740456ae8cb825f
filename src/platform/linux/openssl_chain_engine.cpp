#include "platform/linux/openssl_chain_engine.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "platform/atomic_file.h"
#include "platform/https_client.h"
#include "platform/linux/linux_machine_paths.h"
#include "platform/openssl_pointers.h"
#include "platform/x509_encoding.h"

namespace platform {
namespace {

namespace status = chain_status;

struct FreeCrl {
    void operator()(X509_CRL* crl) const { X509_CRL_free(crl); }
};
struct FreeStoreContext {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
using CertificatePtr = OpenSslChainEngine::CertificatePtr;
using CrlPtr = std::unique_ptr<X509_CRL, FreeCrl>;

// Decoded certificates kept for the next handshakes; beyond this the keeping starts afresh.
constexpr std::size_t kDecodedLimit = 256;

// A refresh never stores more than this; a distribution point that sends more is not a CRL.
constexpr std::size_t kMaxCrlBytes = 16 * 1024 * 1024;
constexpr long kRefreshLimitMs = 30000;

CertificatePtr Decode(const EncodedCertificate& encoded) {
    const unsigned char* cursor = encoded.data();
    return CertificatePtr(d2i_X509(nullptr, &cursor, static_cast<long>(encoded.size())));
}

CertificatePtr Shared(X509* certificate) {
    X509_up_ref(certificate);
    return CertificatePtr(certificate);
}

// What one verification found, by the property it belongs to.
struct Findings {
    bool codeSigning = false;               // what the chain is built for
    std::uint32_t structural = status::Ok;  // fails every evaluation
    bool wrongUsage = false;
    bool untrustedRoot = false;
    bool outsideValidity = false;
    bool nameMismatch = false;
};

void Classify(int error, Findings& findings) {
    switch (error) {
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            findings.outsideValidity = true;
            return;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
        case X509_V_ERR_EMAIL_MISMATCH:
            findings.nameMismatch = true;
            return;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
        case X509_V_ERR_CERT_REJECTED:
            findings.untrustedRoot = true;
            return;
        case X509_V_ERR_INVALID_PURPOSE:
            findings.wrongUsage = true;
            return;
        default:
            break;
    }
    if (findings.structural != status::Ok) return;
    switch (error) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            findings.structural = status::Chaining;
            return;
        case X509_V_ERR_CA_KEY_TOO_SMALL:
        case X509_V_ERR_EE_KEY_TOO_SMALL:
        case X509_V_ERR_CA_MD_TOO_WEAK:
            findings.structural =
                findings.codeSigning ? status::WeakCryptography : status::BadSignature;
            return;
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
            findings.structural = status::BadSignature;
            return;
        case X509_V_ERR_INVALID_POLICY_EXTENSION:
        case X509_V_ERR_NO_EXPLICIT_POLICY:
            findings.structural = status::InvalidPolicy;
            return;
        default:
            findings.structural = status::BasicConstraints;
            return;
    }
}

// Records every failure and lets the verification go on, so one pass judges every property.
int RecordAndContinue(int ok, X509_STORE_CTX* context) {
    if (ok == 1) return 1;
    auto* findings = static_cast<Findings*>(X509_STORE_CTX_get_app_data(context));
    Classify(X509_STORE_CTX_get_error(context), *findings);
    return 1;
}

void ExpectName(X509_STORE_CTX* context, const std::string& hostName) {
    if (hostName.empty()) return;
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context);
    // An address is matched against the IP entries, anything else against the DNS names; a name
    // with a port is neither and never matches.
    if (X509_VERIFY_PARAM_set1_ip_asc(parameters, hostName.c_str()) == 1) return;
    X509_VERIFY_PARAM_set1_host(parameters, hostName.c_str(), hostName.size());
}

// OpenSSL 3.0 has no purpose for code signing, so the usages are read here: the signer must be
// meant for signing code, and no issuer may have been limited to other uses.
bool AllowsCodeSigning(STACK_OF(X509) * chain) {
    const int length = sk_X509_num(chain);
    for (int index = 0; index < length; ++index) {
        X509* const element = sk_X509_value(chain, index);
        const std::uint32_t flags = X509_get_extension_flags(element);
        const bool limited = (flags & EXFLAG_XKUSAGE) != 0;
        const std::uint32_t usages = X509_get_extended_key_usage(element);
        if (index == 0) {
            if (!limited || (usages & XKU_CODE_SIGN) == 0) return false;
            if ((flags & EXFLAG_KUSAGE) != 0 &&
                (X509_get_key_usage(element) & KU_DIGITAL_SIGNATURE) == 0) {
                return false;
            }
        } else if (index + 1 < length && limited && (usages & (XKU_CODE_SIGN | XKU_ANYEKU)) == 0) {
            return false;
        }
    }
    return true;
}

struct FreeStore {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using StorePtr = std::unique_ptr<X509_STORE, FreeStore>;

// The certificates of a publishers file, in the order the file gives them. A chain looks them up
// one by one, which costs little for the few a file holds and, unlike a store, nothing to build:
// a store sorts its certificates again after each one added.
// Threads: immutable once read.
class OpenSslAnchors : public TrustAnchors {
public:
    explicit OpenSslAnchors(CertificatesPtr certificates)
        : m_certificates(std::move(certificates)) {}
    std::size_t Count() const override {
        return static_cast<std::size_t>(sk_X509_num(m_certificates.get()));
    }
    STACK_OF(X509) * Certificates() const { return m_certificates.get(); }

private:
    const CertificatesPtr m_certificates;
};

// 112 bits of security: RSA of 2048 bits, EC of 224, SHA-224 and up; MD5 and SHA-1 signatures,
// RSA-1024 and RSA-512 keys are refused anywhere in the chain but the trust anchor's own signature.
constexpr int kCodeSigningAuthLevel = 2;

// Between two certificates read, the question whether to go on is asked this often.
constexpr int kAskEveryCertificates = 256;

std::string CrlPath(const std::string& folder, X509* issuer) {
    const EncodedCertificate encoded = Encode(issuer);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(encoded.data(), encoded.size(), digest, &length, EVP_sha1(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name;
    for (unsigned int i = 0; i < length; ++i) {
        name += kHex[digest[i] >> 4];
        name += kHex[digest[i] & 0x0F];
    }
    return folder + "/" + name + ".crl";
}

CrlPtr ParseCrl(const std::string& bytes) {
    const auto* cursor = reinterpret_cast<const unsigned char*>(bytes.data());
    if (X509_CRL* crl = d2i_X509_CRL(nullptr, &cursor, static_cast<long>(bytes.size()))) {
        return CrlPtr(crl);
    }
    BIO* memory = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
    X509_CRL* crl =
        memory != nullptr ? PEM_read_bio_X509_CRL(memory, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(memory);
    return CrlPtr(crl);
}

// A list that its issuer did not sign says nothing about the issuer's certificates.
bool Vouches(X509* issuer, X509_CRL* crl) {
    EVP_PKEY* key = X509_get0_pubkey(issuer);
    return key != nullptr &&
           X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(issuer)) == 0 &&
           X509_CRL_verify(crl, key) == 1;
}

bool Stale(X509_CRL* crl) {
    const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl);
    return next != nullptr && X509_cmp_current_time(next) < 0;
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string DistributionPoint(X509* certificate) {
    auto* points = static_cast<CRL_DIST_POINTS*>(
        X509_get_ext_d2i(certificate, NID_crl_distribution_points, nullptr, nullptr));
    std::string url;
    for (int i = 0; points != nullptr && url.empty() && i < sk_DIST_POINT_num(points); ++i) {
        const DIST_POINT* point = sk_DIST_POINT_value(points, i);
        if (point->distpoint == nullptr || point->distpoint->type != 0) continue;
        const GENERAL_NAMES* names = point->distpoint->name.fullname;
        for (int j = 0; url.empty() && j < sk_GENERAL_NAME_num(names); ++j) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
            if (name->type != GEN_URI) continue;
            const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
            url.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                       static_cast<std::size_t>(ASN1_STRING_length(uri)));
        }
    }
    CRL_DIST_POINTS_free(points);
    return url;
}

// Judges the server of an HTTPS distribution point by the machine's chains alone: revocation is
// what is being fetched, so it is not asked about.
// Threads: any; the engine outlives every transfer it starts.
class DistributionPointJudge : public ServerCertificateJudge {
public:
    explicit DistributionPointJudge(const CertificateChainEngine& chains) : m_chains(chains) {}

    bool Accept(const EncodedCertificate& leaf, const std::vector<EncodedCertificate>& presented,
                const std::string& hostName) const override {
        if (leaf.empty()) return false;
        const auto chain = m_chains.BuildChain(leaf, presented, hostName);
        if (!chain) return false;
        for (const ChainPolicy policy : {ChainPolicy::Structure, ChainPolicy::RootTrust,
                                         ChainPolicy::TimeValidity, ChainPolicy::HostName}) {
            if (chain->Evaluate(policy) != chain_status::Ok) return false;
        }
        return true;
    }

private:
    const CertificateChainEngine& m_chains;
};

// Stops a fetch once its flag is set.
// Threads: the fetching thread reads the flag that another sets.
class StopFlagObserver : public TransferObserver {
public:
    explicit StopFlagObserver(const std::atomic<bool>* stop) : m_stop(stop) {}
    bool Progress(std::int64_t, std::int64_t) override {
        return m_stop == nullptr || !m_stop->load();
    }

private:
    const std::atomic<bool>* const m_stop;
};

// The list at url, or nothing when it cannot be had in time, is larger than any list kept, or
// the fetch was stopped.
std::string Download(const CertificateChainEngine& chains, const std::string& url,
                     const std::atomic<bool>* stop) {
    const HttpsClient client(std::make_shared<DistributionPointJudge>(chains));
    HttpsRequest request{url};
    request.failOnHttpError = true;
    request.allowPlainHttp = true;
    request.timeoutMs = kRefreshLimitMs;
    std::string body;
    StopFlagObserver observer(stop);
    const TransferResult result = client.FetchToMemory(request, body, kMaxCrlBytes + 1, &observer);
    return result.Ok() && body.size() <= kMaxCrlBytes ? body : std::string();
}

// Readers see the old list or the new one, never a part of either. A list that cannot be written
// leaves the cached one in place, and the next refresh fetches it again.
void ReplaceFile(const std::string& path, const std::string& bytes) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    static_cast<void>(WriteFileAtomically(path, bytes, FileMode{0644}));
}

class OpenSslChain : public CertificateChain {
public:
    OpenSslChain(CertificatesPtr elements, Findings findings, std::string crlFolder)
        : m_elements(std::move(elements)),
          m_findings(findings),
          m_crlFolder(std::move(crlFolder)) {}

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
                return m_findings.nameMismatch ? status::NameMismatch : status::Ok;
        }
        return status::BasicConstraints;
    }

    std::size_t Length() const override {
        return static_cast<std::size_t>(sk_X509_num(m_elements.get()));
    }

    EncodedCertificate Element(std::size_t index) const override { return Encode(At(index)); }

    std::uint32_t CachedRevocation(std::size_t index) const override {
        if (index + 1 >= Length()) return status::Ok;
        X509* const issuer = At(index + 1);
        const std::string cached = ReadFile(CrlPath(m_crlFolder, issuer));
        if (cached.empty()) return status::RevocationOffline;
        const CrlPtr crl = ParseCrl(cached);
        if (!crl || !Vouches(issuer, crl.get()) || Stale(crl.get()))
            return status::RevocationOffline;
        X509_REVOKED* entry = nullptr;
        return X509_CRL_get0_by_serial(crl.get(), &entry, X509_get0_serialNumber(At(index))) == 1
                   ? status::Revoked
                   : status::Ok;
    }

private:
    X509* At(std::size_t index) const {
        return sk_X509_value(m_elements.get(), static_cast<int>(index));
    }

    const CertificatesPtr m_elements;
    const Findings m_findings;
    const std::string m_crlFolder;
};

}  // namespace

OpenSslChainEngine::OpenSslChainEngine() : m_crlFolder(MachinePath("/var/cache/quarn-setup/crl")) {}

OpenSslChainEngine::~OpenSslChainEngine() {
    X509_STORE_free(m_store);
}

X509_STORE* OpenSslChainEngine::TrustStore() const {
    // Read once, when the first chain is built: reading it costs more than a handshake, and the
    // environment that names it is complete by then.
    std::call_once(m_storeRead, [this] {
        m_store = X509_STORE_new();
        if (m_store != nullptr) X509_STORE_set_default_paths(m_store);
    });
    return m_store;
}

// What a chain is built for: a server of a name, or the signing of code.
struct OpenSslChainEngine::Purpose {
    std::string hostName;
    bool codeSigning = false;
};

std::unique_ptr<CertificateChain> OpenSslChainEngine::BuildChain(
    const EncodedCertificate& leaf, const std::vector<EncodedCertificate>& presented,
    const std::string& hostName) const {
    return Build(leaf, presented, TrustStore(), nullptr, Purpose{hostName, false});
}

std::shared_ptr<const TrustAnchors> OpenSslChainEngine::ReadAnchors(
    const std::string& pemText, const std::function<bool()>& keepReading,
    std::string& problem) const {
    problem.clear();
    const BioPtr text(BIO_new_mem_buf(pemText.data(), static_cast<int>(pemText.size())));
    CertificatesPtr certificates(sk_X509_new_null());
    if (!text || !certificates) {
        problem = "it cannot be read";
        return nullptr;
    }
    for (int read = 0;; ++read) {
        if (read % kAskEveryCertificates == kAskEveryCertificates - 1 && keepReading &&
            !keepReading())
            return nullptr;
        CertificatePtr next(PEM_read_bio_X509(text.get(), nullptr, nullptr, nullptr));
        if (!next) break;
        if (sk_X509_push(certificates.get(), next.get()) <= 0) {
            problem = "it cannot be read";
            return nullptr;
        }
        next.release();
    }
    // The end of the text reads as "no start line"; anything else is a block that is not a
    // certificate, or one that is damaged.
    const unsigned long error = ERR_peek_last_error();
    const bool clean =
        ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
    ERR_clear_error();
    const int count = sk_X509_num(certificates.get());
    if (error != 0 && !clean) {
        problem = "certificate " + std::to_string(count + 1) +
                  " in it is damaged or is not a certificate";
    } else if (count == 0) {
        problem = pemText.find("-----BEGIN") == std::string::npos
                      ? "it holds no PEM certificate (a DER file must be converted to PEM)"
                      : "it holds no certificate";
    } else {
        return std::make_shared<OpenSslAnchors>(std::move(certificates));
    }
    return nullptr;
}

std::unique_ptr<CertificateChain> OpenSslChainEngine::BuildPublisherChain(
    const EncodedCertificate& signer, const std::vector<EncodedCertificate>& presented,
    const TrustAnchors* anchors) const {
    if (anchors == nullptr)
        return Build(signer, presented, TrustStore(), nullptr, Purpose{{}, true});
    const auto* certificates = dynamic_cast<const OpenSslAnchors*>(anchors);
    const StorePtr empty(X509_STORE_new());
    if (certificates == nullptr || !empty) return nullptr;
    return Build(signer, presented, empty.get(), certificates->Certificates(), Purpose{{}, true});
}

std::unique_ptr<CertificateChain> OpenSslChainEngine::Build(
    const EncodedCertificate& leaf, const std::vector<EncodedCertificate>& presented,
    X509_STORE* store, STACK_OF(X509) * anchors, const Purpose& purpose) const {
    const CertificatePtr certificate = Parse(leaf);
    const CertificatesPtr others(sk_X509_new_null());
    const std::unique_ptr<X509_STORE_CTX, FreeStoreContext> context(X509_STORE_CTX_new());
    if (!certificate || !others || !context || store == nullptr) return nullptr;
    for (const auto& encoded : presented) {
        if (CertificatePtr other = Parse(encoded);
            other && sk_X509_push(others.get(), other.get()) > 0) {
            other.release();
        }
    }
    if (X509_STORE_CTX_init(context.get(), store, certificate.get(), others.get()) != 1) {
        return nullptr;
    }
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context.get());
    if (anchors != nullptr) {
        // Any certificate of a publishers file may end a chain, a root or not.
        X509_STORE_CTX_set0_trusted_stack(context.get(), anchors);
        X509_VERIFY_PARAM_set_flags(parameters, X509_V_FLAG_PARTIAL_CHAIN);
    }
    Findings findings;
    findings.codeSigning = purpose.codeSigning;
    X509_STORE_CTX_set_app_data(context.get(), &findings);
    X509_STORE_CTX_set_verify_cb(context.get(), &RecordAndContinue);
    if (!purpose.codeSigning) X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER);
    // Code outlives the connection it came over: what signs it must hold longer than a session.
    if (purpose.codeSigning) X509_VERIFY_PARAM_set_auth_level(parameters, kCodeSigningAuthLevel);
    ExpectName(context.get(), purpose.hostName);
    X509_verify_cert(context.get());
    CertificatesPtr elements(X509_STORE_CTX_get1_chain(context.get()));
    if (!elements || sk_X509_num(elements.get()) == 0) return nullptr;
    if (purpose.codeSigning && !AllowsCodeSigning(elements.get())) findings.wrongUsage = true;
    return std::make_unique<OpenSslChain>(std::move(elements), findings, m_crlFolder);
}

CertificatePtr OpenSslChainEngine::Parse(const EncodedCertificate& encoded) const {
    // Decoding costs more than the verification itself, and a server presents the same
    // certificates at every handshake.
    const std::string key(encoded.begin(), encoded.end());
    const std::lock_guard lock(m_decodedLock);
    if (const auto known = m_decoded.find(key); known != m_decoded.end())
        return Shared(known->second.get());
    CertificatePtr decoded = Decode(encoded);
    if (!decoded) return nullptr;
    if (m_decoded.size() >= kDecodedLimit) m_decoded.clear();
    m_decoded.emplace(key, Shared(decoded.get()));
    return decoded;
}

void OpenSslChainEngine::RefreshRevocation(const EncodedCertificate& certificate,
                                           const EncodedCertificate& issuer,
                                           const std::atomic<bool>* stop) const {
    const CertificatePtr subject = Parse(certificate);
    const CertificatePtr signer = Parse(issuer);
    if (!subject || !signer) return;
    const std::string url = DistributionPoint(subject.get());
    if (url.empty()) return;
    const std::string bytes = Download(*this, url, stop);
    const CrlPtr crl = ParseCrl(bytes);
    if (!crl || !Vouches(signer.get(), crl.get())) return;
    ReplaceFile(CrlPath(m_crlFolder, signer.get()), bytes);
}

}  // namespace platform
