#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A certificate in its DER encoding.
using EncodedCertificate = std::vector<unsigned char>;

// Results of the chain engine, in the values the certificate check compares against.
namespace chain_status {
inline constexpr std::uint32_t Ok = 0;
inline constexpr std::uint32_t Expired = 0x800B0101;        // outside its validity
inline constexpr std::uint32_t UntrustedRoot = 0x800B0109;  // ends in a root nobody trusts
inline constexpr std::uint32_t Chaining = 0x800B010A;       // no issuer found for an element
inline constexpr std::uint32_t UntrustedTestRoot = 0x800B010D;
inline constexpr std::uint32_t NameMismatch = 0x800B010F;  // not issued for the host name
inline constexpr std::uint32_t WrongUsage = 0x800B0110;    // not for server authentication
inline constexpr std::uint32_t InvalidPolicy = 0x800B0113;
inline constexpr std::uint32_t BadSignature = 0x80096004;
inline constexpr std::uint32_t BasicConstraints = 0x80096019;  // an issuer that may not issue
inline constexpr std::uint32_t Revoked = 0x80092010;
inline constexpr std::uint32_t RevocationOffline = 0x80092013;  // no revocation data at hand
inline constexpr std::uint32_t RevocationFailed = 0x80092012;
// Of this platform, for chains built for code signing: a signature made with MD5 or SHA-1, or a
// key weaker than RSA of 2048 bits.
inline constexpr std::uint32_t WeakCryptography = 0x800B0200;
}  // namespace chain_status

// The one property a policy evaluation judges; each ignores the others' failures, but a
// structural failure (basic constraints, policies, signatures, no issuer) fails every evaluation.
enum class ChainPolicy { Structure, RootTrust, TimeValidity, HostName };

// A chain built from a server's certificate (or a package signer's) up to a root, for server
// authentication (or code signing).
// Threads: immutable once built; used by the thread that built it.
class CertificateChain {
public:
    virtual ~CertificateChain() = default;

    // chain_status::Ok or the failure of that one property.
    virtual std::uint32_t Evaluate(ChainPolicy policy) const = 0;

    // The elements, the server's certificate first and the root (or the last found) last.
    virtual std::size_t Length() const = 0;
    virtual EncodedCertificate Element(std::size_t index) const = 0;

    // Revocation of one element below the root, from locally cached data only: Ok,
    // RevocationOffline (nothing cached), Revoked, or another failure.
    virtual std::uint32_t CachedRevocation(std::size_t index) const = 0;
};

// The certificates a publishers file names, read once and then only looked at.
// Threads: immutable once read; any thread may build chains on it.
class TrustAnchors {
public:
    virtual ~TrustAnchors() = default;
    virtual std::size_t Count() const = 0;
};

// The machine's chain engine and its revocation cache.
// Threads: every operation may be called from any thread at the same time.
class CertificateChainEngine {
public:
    virtual ~CertificateChainEngine() = default;

    // Builds the chain of leaf against the machine's trust store; presented are further
    // certificates the server sent, used to find issuers but never trusted; hostName is the name
    // the leaf must carry (empty: any). Null when no chain can be built at all.
    virtual std::unique_ptr<CertificateChain> BuildChain(
        const EncodedCertificate& leaf, const std::vector<EncodedCertificate>& presented,
        const std::string& hostName) const = 0;

    // The certificates of the PEM text of a publishers file, in time linear in their number.
    // Null, with problem saying why in an administrator's words, when the text holds no
    // certificate or holds something that is not one; stops (null, problem empty) once
    // keepReading answers false.
    virtual std::shared_ptr<const TrustAnchors> ReadAnchors(
        const std::string& pemText, const std::function<bool()>& keepReading,
        std::string& problem) const = 0;

    // Builds the chain of the certificate that signed a package, for code signing: the structure
    // evaluation fails with WrongUsage unless the signer carries the code-signing extended key
    // usage (and digital signatures among its key usages, when it lists them) and every issuer
    // that limits its extended key usages allows code signing, and with WeakCryptography when a
    // certificate of the chain is signed with MD5 or SHA-1 or has a key weaker than RSA of 2048
    // bits. anchors are the only certificates trusted, any of them ending a chain; null means the
    // machine's trust store, as for servers. Null when no chain can be built at all.
    virtual std::unique_ptr<CertificateChain> BuildPublisherChain(
        const EncodedCertificate& signer, const std::vector<EncodedCertificate>& presented,
        const TrustAnchors* anchors) const = 0;

    // Fetches the current revocation data for certificate from the network (30 seconds at most)
    // and, when issuer vouches for it, puts it in the cache the chains read. Failures change
    // nothing. Once stop (when not null) is set, the fetch ends at its next progress report.
    virtual void RefreshRevocation(const EncodedCertificate& certificate,
                                   const EncodedCertificate& issuer,
                                   const std::atomic<bool>* stop) const = 0;
};

}  // namespace platform
