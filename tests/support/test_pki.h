#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

// What a server certificate (or a publisher's) looks like; the defaults make one that a client
// trusting the PKI's root accepts for the names given.
struct LeafOptions {
    enum class Usage { ServerAuth, ClientAuthOnly, CodeSigning };
    // RsaIntermediate: a second intermediate of the trusted root, with an RSA key of 2048 bits, for
    // signatures only RSA has (MD5).
    enum class Issuer { Intermediate, UntrustedRoot, RsaIntermediate };

    std::vector<std::string> ipAddresses{};  // subject alternative names
    std::vector<std::string> dnsNames{};
    std::chrono::seconds validFrom{-3600};  // from now; validUntil < 0 makes an expired leaf
    std::chrono::seconds validUntil{30 * 24 * 3600};
    Usage usage = Usage::ServerAuth;
    std::string crlDistributionPoint{};  // a URL; none when empty
    Issuer issuer = Issuer::Intermediate;
    int rsaBits = 0;  // the leaf's key: RSA of this many bits; EC P-256 when 0
    std::string signatureDigest = "SHA256";  // what the issuer signs the leaf with ("SHA1", "MD5")
};

struct IssuedLeaf {
    boost::filesystem::path key;          // PEM private key
    boost::filesystem::path certificate;  // PEM, the leaf alone
    boost::filesystem::path chain;        // PEM, the leaf then its issuer: what a server presents
    std::uint64_t serial = 0;
};

enum class CrlIssuer { Root, Intermediate };
enum class CrlEncoding { Pem, Der };

// A certificate authority made for one test, with EC P-256 keys: a root (root.pem, the file for
// SSL_CERT_FILE), an intermediate (intermediate.pem) that issues the leaves, and, once a leaf asks
// for them, a root nobody trusts (untrusted-root.pem) and an RSA intermediate of the trusted root
// (rsa-intermediate.pem). The CA keys stay in memory.
// Throws std::runtime_error when OpenSSL or a file fails.
class TestPki {
public:
    explicit TestPki(boost::filesystem::path folder);
    ~TestPki();

    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    const boost::filesystem::path& Folder() const { return m_folder; }
    boost::filesystem::path RootFile() const { return m_folder / "root.pem"; }
    std::uint64_t IntermediateSerial() const;

    // Writes NAME.key, NAME.pem and NAME-chain.pem into the folder.
    IssuedLeaf IssueLeaf(const std::string& name, const LeafOptions& options = {});

    // A revocation list from issuer (the root lists intermediates, the intermediate lists leaves)
    // revoking serials, current from an hour ago for a day. Written as fileName in the folder.
    boost::filesystem::path IssueCrl(const std::string& fileName, CrlIssuer issuer,
                                     const std::vector<std::uint64_t>& serials,
                                     CrlEncoding encoding = CrlEncoding::Pem);

private:
    struct Authority;
    const Authority& UntrustedRoot();
    const Authority& RsaIntermediate();
    // An intermediate of the trusted root: an EC key, or RSA of rsaBits when they are not 0.
    std::unique_ptr<Authority> MakeIntermediate(const std::string& name, int rsaBits);

    boost::filesystem::path m_folder;
    std::uint64_t m_lastSerial = 0;
    std::uint64_t m_lastCrlNumber = 0;
    std::unique_ptr<Authority> m_root;
    std::unique_ptr<Authority> m_intermediate;
    std::unique_ptr<Authority> m_untrustedRoot;
    std::unique_ptr<Authority> m_rsaIntermediate;
};
