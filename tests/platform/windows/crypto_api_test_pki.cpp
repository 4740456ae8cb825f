/*
 * Builds a throwaway X.509 hierarchy for tests using CryptoAPI alone. Each Authority generates an
 * RSA key in an ephemeral verify-only context. Sign assembles a CERT_INFO from a fresh serial, the
 * issuer name, validity relative to now, the subject's exported public key and extensions chosen
 * from the options, and SignEncoded signs it with the issuing authority's key. A root signs its
 * own certificate, an intermediate is signed by the authority that made it, and IssueCrl signs
 * revocation lists the same way. Structures handed to CryptoAPI point into vectors and strings the
 * caller owns, so those owners must outlive each encode or sign call, and PemOf turns the DER
 * results into PEM text.
 */
#include "crypto_api_test_pki.h"

#include <windows.h>

#include <wincrypt.h>

#include <atomic>
#include <stdexcept>

using platform::EncodedCertificate;

namespace {

// Only the X.509 ASN encoding is used; every encode, name, parse and sign call in this file passes
// this same value.
constexpr DWORD kEncoding = X509_ASN_ENCODING;

// Every failure in this file ends here, in a runtime_error naming the call and then the Windows
// last-error code in decimal.
[[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string(what) + " failed: " + std::to_string(GetLastError()));
}

// The first call, with a null buffer, only asks for the size; the second fills the buffer and may
// report a smaller size, which the resize keeps.
std::vector<unsigned char> Encode(LPCSTR type, const void* structure) {
    DWORD size = 0;
    if (!CryptEncodeObjectEx(kEncoding, type, structure, 0, nullptr, nullptr, &size))
        Fail("CryptEncodeObjectEx");
    std::vector<unsigned char> bytes(size);
    if (!CryptEncodeObjectEx(kEncoding, type, structure, 0, nullptr, bytes.data(), &size))
        Fail("CryptEncodeObjectEx");
    bytes.resize(size);
    return bytes;
}

// The common name is quoted so that a comma or equals sign inside it stays part of the one CN
// value instead of starting a new name part; e.g. Test Root becomes CN="Test Root" before it is
// encoded to a DER name.
std::vector<unsigned char> EncodedName(const std::string& commonName) {
    const std::string x500 = "CN=\"" + commonName + "\"";
    DWORD size = 0;
    if (!CertStrToNameA(kEncoding, x500.c_str(), CERT_X500_NAME_STR, nullptr, nullptr, &size,
                        nullptr))
        Fail("CertStrToNameA");
    std::vector<unsigned char> name(size);
    if (!CertStrToNameA(kEncoding, x500.c_str(), CERT_X500_NAME_STR, nullptr, name.data(), &size,
                        nullptr))
        Fail("CertStrToNameA");
    name.resize(size);
    return name;
}

// The blob borrows the vector's buffer without copying, so the vector must stay alive and must not
// be resized while the blob is in use.
CRYPT_DATA_BLOB Blob(std::vector<unsigned char>& bytes) {
    return CRYPT_DATA_BLOB{static_cast<DWORD>(bytes.size()), bytes.data()};
}

// FILETIME counts 100-nanosecond ticks, hence ten million per second; FromNow(-3600) moves the
// current time back by 36,000,000,000 ticks. The sum is done signed so that negative offsets work,
// then stored back unsigned.
FILETIME FromNow(std::int64_t seconds) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER value;
    value.LowPart = now.dwLowDateTime;
    value.HighPart = now.dwHighDateTime;
    value.QuadPart =
        static_cast<ULONGLONG>(static_cast<LONGLONG>(value.QuadPart) + seconds * 10'000'000LL);
    return FILETIME{value.LowPart, value.HighPart};
}

// Any digest name other than SHA1 or MD5, including a misspelt one, falls back to SHA-256 with
// RSA.
const char* SignatureOid(const std::string& digest) {
    if (digest == "SHA1") return szOID_RSA_SHA1RSA;
    if (digest == "MD5") return szOID_RSA_MD5RSA;
    return szOID_RSA_SHA256RSA;
}

// Serial numbers stay apart between runs too: the root store of the machine outlives a run.
std::vector<unsigned char> NextSerial() {
    // The counter keeps two serials made within one clock tick apart; the time words keep serials
    // apart across runs.
    static std::atomic<std::uint32_t> counter{0};
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    std::vector<unsigned char> serial;  // little-endian, as CryptoAPI keeps integers
    // Twelve bytes: the counter, then the low and high words of the current time. Masking the high
    // word clears its top nine bits, so the last byte, the most significant in little-endian
    // order, is zero and the serial never reads as negative.
    const std::uint32_t parts[] = {++counter, now.dwLowDateTime, now.dwHighDateTime & 0x7FFFFF};
    for (const std::uint32_t part : parts) {
        // Each part is written low byte first, with shifts 0, 8, 16 and 24.
        for (int shift = 0; shift < 32; shift += 8)
            serial.push_back(static_cast<unsigned char>(part >> shift));
    }
    return serial;
}

// Owns the encoded extension values beside the CERT_EXTENSION list that points into them. When
// values reallocates, each inner vector is moved and keeps its buffer, so blobs taken earlier stay
// valid as more extensions are added.
struct Extensions {
    std::vector<std::vector<unsigned char>> values;
    std::vector<CERT_EXTENSION> list;

    void Add(LPCSTR oid, bool critical, LPCSTR type, const void* structure) {
        // The structure is encoded at once, so what the caller passes need only live for the
        // duration of this call.
        values.push_back(Encode(type, structure));
        list.push_back(
            CERT_EXTENSION{const_cast<LPSTR>(oid), critical ? TRUE : FALSE, Blob(values.back())});
    }
};

// Basic constraints and key usage are always added and marked critical; an extended key usage is
// added, not critical, only for a leaf whose usage is not Unlimited.
void AddUsages(Extensions& extensions, const TestCertificateOptions& options, bool ca) {
    // The cA flag is set only for authorities, and no path length limit is given.
    CERT_BASIC_CONSTRAINTS2_INFO constraints{ca ? TRUE : FALSE, FALSE, 0};
    extensions.Add(szOID_BASIC_CONSTRAINTS2, true, X509_BASIC_CONSTRAINTS2, &constraints);
    BYTE keyUsage = static_cast<BYTE>(options.signsDigitally ? CERT_DIGITAL_SIGNATURE_KEY_USAGE
                                                             : CERT_KEY_ENCIPHERMENT_KEY_USAGE);
    // An authority's key usage is replaced outright by certificate and CRL signing, whatever
    // signsDigitally says.
    if (ca) keyUsage = static_cast<BYTE>(CERT_KEY_CERT_SIGN_KEY_USAGE | CERT_CRL_SIGN_KEY_USAGE);
    // One byte of usage bits, with no unused bits declared.
    CRYPT_BIT_BLOB usageBits{1, &keyUsage, 0};
    extensions.Add(szOID_KEY_USAGE, true, X509_KEY_USAGE, &usageBits);
    if (ca || options.usage == TestCertificateOptions::Usage::Unlimited) return;
    // ServerAuth is the starting choice; the two checks below change it only for the other leaf
    // usages.
    LPSTR usage = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
    if (options.usage == TestCertificateOptions::Usage::ClientAuthOnly)
        usage = const_cast<LPSTR>(szOID_PKIX_KP_CLIENT_AUTH);
    if (options.usage == TestCertificateOptions::Usage::CodeSigning)
        usage = const_cast<LPSTR>(szOID_PKIX_KP_CODE_SIGNING);
    CERT_ENHKEY_USAGE extended{1, &usage};
    extensions.Add(szOID_ENHANCED_KEY_USAGE, false, X509_ENHANCED_KEY_USAGE, &extended);
}

// wide and ips belong to the caller because the alternative-name entries point into them. Each is
// filled completely before the loop that takes pointers into it, since any later growth could move
// the buffers those pointers refer to.
void AddNames(Extensions& extensions, const TestCertificateOptions& options,
              std::vector<std::wstring>& wide, std::vector<std::vector<unsigned char>>& ips) {
    std::vector<CERT_ALT_NAME_ENTRY> entries;
    for (const auto& name : options.dnsNames) wide.emplace_back(name.begin(), name.end());
    for (auto& name : wide) {
        CERT_ALT_NAME_ENTRY entry{};
        entry.dwAltNameChoice = CERT_ALT_NAME_DNS_NAME;
        entry.pwszDNSName = name.data();
        entries.push_back(entry);
    }
    for (const auto& address : options.ipAddresses) {
        unsigned a = 0, b = 0, c = 0, d = 0;
        // Only dotted IPv4 is accepted; anything sscanf cannot read as four numbers throws.
        if (sscanf(address.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) Fail("IPv4 address");
        ips.push_back({static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                       static_cast<unsigned char>(c), static_cast<unsigned char>(d)});
    }
    for (auto& ip : ips) {
        CERT_ALT_NAME_ENTRY entry{};
        entry.dwAltNameChoice = CERT_ALT_NAME_IP_ADDRESS;
        entry.IPAddress = Blob(ip);
        entries.push_back(entry);
    }
    // With no DNS names and no addresses, the certificate carries no subject alternative name
    // extension.
    if (entries.empty()) return;
    CERT_ALT_NAME_INFO names{static_cast<DWORD>(entries.size()), entries.data()};
    extensions.Add(szOID_SUBJECT_ALT_NAME2, false, X509_ALTERNATE_NAME, &names);
}

// An empty URL adds nothing. The wide string, entry and point can be locals because Add encodes
// them before this function returns.
void AddDistributionPoint(Extensions& extensions, const std::string& url) {
    if (url.empty()) return;
    std::wstring wide(url.begin(), url.end());
    CERT_ALT_NAME_ENTRY entry{};
    entry.dwAltNameChoice = CERT_ALT_NAME_URL;
    entry.pwszURL = wide.data();
    CRL_DIST_POINT point{};
    point.DistPointName.dwDistPointNameChoice = CRL_DIST_POINT_FULL_NAME;
    point.DistPointName.FullName = CERT_ALT_NAME_INFO{1, &entry};
    CRL_DIST_POINTS_INFO points{1, &point};
    extensions.Add(szOID_CRL_DIST_POINTS, false, X509_CRL_DIST_POINTS, &points);
}

// Owns the CryptoAPI context that holds this authority's private key, along with its encoded name
// and its certificate. The context stays open for the authority's whole lifetime because every
// later Issue, IssueAuthority and IssueCrl signs with it.
class Authority : public TestAuthority {
public:
    // m_name is encoded in the initializer list, before the body runs, because Sign reads it as
    // the issuer name when the authority signs itself.
    Authority(const std::string& commonName, Authority* issuer) : m_name(EncodedName(commonName)) {
        if (!CryptAcquireContextW(&m_provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
            Fail("CryptAcquireContextW");
        HCRYPTKEY key = 0;
        // CryptGenKey takes the key length in the upper 16 bits of its flags, so 2048 << 16 asks
        // for a 2048-bit key. Destroying the handle frees only the handle; the key stays in the
        // context.
        if (!CryptGenKey(m_provider, AT_SIGNATURE, 2048u << 16, &key)) Fail("CryptGenKey");
        CryptDestroyKey(key);
        TestCertificateOptions options;
        // An authority is valid from a day ago for a year, a wider span than the leaf defaults, so
        // certificates it issues fall inside it.
        options.validFrom = -24 * 3600;
        options.validUntil = 365 * 24 * 3600;
        // Without an issuer the authority signs its own certificate and becomes a self-signed
        // root; otherwise the issuer's key signs it and the issuer's name becomes its issuer.
        Authority& signer = issuer != nullptr ? *issuer : *this;
        m_certificate = signer.Sign(m_provider, m_name, options, true);
    }
    ~Authority() override { CryptReleaseContext(m_provider, 0); }

    const EncodedCertificate& Certificate() const override { return m_certificate; }

    EncodedCertificate Issue(const std::string& commonName, const TestCertificateOptions& options,
                             bool ca) override {
        HCRYPTPROV subject = 0;
        if (!CryptAcquireContextW(&subject, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
            Fail("CryptAcquireContextW");
        HCRYPTKEY key = 0;
        // rsaBits goes in the upper 16 bits of the flags, as in the constructor.
        if (!CryptGenKey(subject, AT_SIGNATURE, options.rsaBits << 16, &key)) Fail("CryptGenKey");
        CryptDestroyKey(key);
        std::vector<unsigned char> name = EncodedName(commonName);
        EncodedCertificate issued = Sign(subject, name, options, ca);
        // The subject key lives only in this verify-only context, so releasing it drops the
        // private key; only the signed certificate comes back.
        CryptReleaseContext(subject, 0);
        return issued;
    }

    std::unique_ptr<TestAuthority> IssueAuthority(const std::string& commonName) override {
        // The new authority is signed by this one during construction and keeps no pointer to it
        // afterwards.
        return std::make_unique<Authority>(commonName, this);
    }

    std::vector<unsigned char> IssueCrl(const std::vector<EncodedCertificate>& revoked) override {
        // The certificate contexts stay open until the CRL is signed because each entry's serial
        // blob points into a context's memory.
        std::vector<PCCERT_CONTEXT> certificates;
        std::vector<CRL_ENTRY> entries;
        const FILETIME now = FromNow(0);
        for (const auto& encoded : revoked) {
            PCCERT_CONTEXT certificate = CertCreateCertificateContext(
                kEncoding, encoded.data(), static_cast<DWORD>(encoded.size()));
            if (certificate == nullptr) Fail("CertCreateCertificateContext");
            certificates.push_back(certificate);
            // Every entry gets the same revocation time, now, and no entry extensions.
            entries.push_back(CRL_ENTRY{certificate->pCertInfo->SerialNumber, now, 0, nullptr});
        }
        CRL_INFO info{};
        info.dwVersion = CRL_V2;
        // The CRL is always signed with SHA-256 and RSA, whatever digest the certificates used.
        info.SignatureAlgorithm.pszObjId = const_cast<LPSTR>(szOID_RSA_SHA256RSA);
        info.Issuer = Blob(m_name);
        info.ThisUpdate = FromNow(-3600);
        info.NextUpdate = FromNow(24 * 3600);
        info.cCRLEntry = static_cast<DWORD>(entries.size());
        info.rgCRLEntry = entries.data();
        std::vector<unsigned char> crl =
            SignEncoded(X509_CERT_CRL_TO_BE_SIGNED, &info, info.SignatureAlgorithm);
        for (PCCERT_CONTEXT certificate : certificates) CertFreeCertificateContext(certificate);
        return crl;
    }

private:
    EncodedCertificate Sign(HCRYPTPROV subject, std::vector<unsigned char>& subjectName,
                            const TestCertificateOptions& options, bool ca) {
        // The subject's public key is exported in two calls, size first and then into keyBuffer;
        // key points into that buffer.
        DWORD keySize = 0;
        if (!CryptExportPublicKeyInfo(subject, AT_SIGNATURE, kEncoding, nullptr, &keySize))
            Fail("CryptExportPublicKeyInfo");
        std::vector<unsigned char> keyBuffer(keySize);
        auto* key = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(keyBuffer.data());
        if (!CryptExportPublicKeyInfo(subject, AT_SIGNATURE, kEncoding, key, &keySize))
            Fail("CryptExportPublicKeyInfo");
        // extensions, wide, ips and serial are all pointed into by info, so they must live until
        // SignEncoded returns.
        Extensions extensions;
        std::vector<std::wstring> wide;
        std::vector<std::vector<unsigned char>> ips;
        AddUsages(extensions, options, ca);
        AddNames(extensions, options, wide, ips);
        AddDistributionPoint(extensions, options.crlDistributionPoint);
        std::vector<unsigned char> serial = NextSerial();
        CERT_INFO info{};
        info.dwVersion = CERT_V3;
        info.SerialNumber = Blob(serial);
        // The options' digest picks the algorithm; the same identifier goes into the to-be-signed
        // part and is passed to the signing call.
        info.SignatureAlgorithm.pszObjId = const_cast<LPSTR>(SignatureOid(options.signatureDigest));
        info.Issuer = Blob(m_name);
        info.NotBefore = FromNow(options.validFrom);
        info.NotAfter = FromNow(options.validUntil);
        info.Subject = Blob(subjectName);
        // Only the struct is copied; its key bits still point into keyBuffer.
        info.SubjectPublicKeyInfo = *key;
        info.cExtension = static_cast<DWORD>(extensions.list.size());
        info.rgExtension = extensions.list.data();
        return SignEncoded(X509_CERT_TO_BE_SIGNED, &info, info.SignatureAlgorithm);
    }

    // Signs with this authority's key (m_provider, AT_SIGNATURE) whatever the subject is. The
    // algorithm is taken by value so that its address can be passed on.
    std::vector<unsigned char> SignEncoded(LPCSTR type, const void* structure,
                                           CRYPT_ALGORITHM_IDENTIFIER algorithm) {
        DWORD size = 0;
        if (!CryptSignAndEncodeCertificate(m_provider, AT_SIGNATURE, kEncoding, type, structure,
                                           &algorithm, nullptr, nullptr, &size))
            Fail("CryptSignAndEncodeCertificate");
        std::vector<unsigned char> encoded(size);
        if (!CryptSignAndEncodeCertificate(m_provider, AT_SIGNATURE, kEncoding, type, structure,
                                           &algorithm, nullptr, encoded.data(), &size))
            Fail("CryptSignAndEncodeCertificate");
        encoded.resize(size);
        return encoded;
    }

    HCRYPTPROV m_provider = 0;
    std::vector<unsigned char> m_name;
    EncodedCertificate m_certificate;
};

}  // namespace

std::unique_ptr<TestAuthority> MakeTestRoot(const std::string& commonName) {
    // A null issuer makes the new authority sign itself.
    return std::make_unique<Authority>(commonName, nullptr);
}

// Each certificate becomes one base64 block with BEGIN and END CERTIFICATE lines, and the blocks
// are joined in input order; an empty list gives an empty string.
std::string PemOf(const std::vector<EncodedCertificate>& certificates) {
    std::string pem;
    for (const auto& certificate : certificates) {
        DWORD size = 0;
        const DWORD flags = CRYPT_STRING_BASE64HEADER;
        if (!CryptBinaryToStringA(certificate.data(), static_cast<DWORD>(certificate.size()), flags,
                                  nullptr, &size))
            Fail("CryptBinaryToStringA");
        // The size from the first call counts a terminating null; the second call reports the
        // length without it, so the resize drops the null.
        std::string block(size, '\0');
        if (!CryptBinaryToStringA(certificate.data(), static_cast<DWORD>(certificate.size()), flags,
                                  block.data(), &size))
            Fail("CryptBinaryToStringA");
        block.resize(size);
        pem += block;
    }
    return pem;
}
