/*
 * Computes SHA-256 through OpenSSL's EVP interface, piece by piece, and converts digests to and
 * from lowercase hexadecimal. A failure at any step sets m_failed, after which Add and AddZeros do
 * nothing and Finish yields nullopt; Finish always resets, so one Sha256 can hash one input after
 * another.
 */
#include "packages/sha256.h"

#include <algorithm>

#include <openssl/evp.h>

namespace packages {
namespace {

// Fetched once: looking the algorithm up in the provider for every file would cost more than
// hashing a small one.
const EVP_MD* Algorithm() {
    // A function-local static is initialised once even with several threads; if the fetch fails it
    // stays null and every Reset marks the hash failed.
    static EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return algorithm;
}

}  // namespace

Sha256::Sha256() : m_context(EVP_MD_CTX_new()) {
    Reset();
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(m_context);
}

void Sha256::Reset() {
    m_failed = m_context == nullptr || Algorithm() == nullptr ||
               EVP_DigestInit_ex(m_context, Algorithm(), nullptr) != 1;
}

void Sha256::Add(const void* data, std::size_t size) {
    if (!m_failed && size > 0) m_failed = EVP_DigestUpdate(m_context, data, size) != 1;
}

void Sha256::AddZeros(std::uint64_t size) {
    static constexpr std::uint8_t kZeros[64 * 1024] = {};
    // Zeros go in from one static 64 KiB block, so a hole of 150 KiB is added as 64 + 64 + 22 KiB
    // without allocating its size.
    while (size > 0 && !m_failed) {
        const std::size_t part =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof kZeros));
        Add(kZeros, part);
        size -= part;
    }
}

std::optional<Sha256Digest> Sha256::Finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    const bool done = !m_failed && EVP_DigestFinal_ex(m_context, digest.data(), &length) == 1 &&
                      length == digest.size();
    // Reset runs whether or not the digest was made, so a failure never carries over into the next
    // hash.
    Reset();
    if (!done) return std::nullopt;
    return digest;
}

std::optional<Sha256Digest> Sha256Of(std::string_view bytes) {
    Sha256 sha;
    sha.Add(bytes.data(), bytes.size());
    return sha.Finish();
}

std::string HexDigest(const Sha256Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const std::uint8_t byte : digest) {
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
    }
    return text;
}

std::optional<Sha256Digest> ParseHexDigest(std::string_view text) {
    Sha256Digest digest{};
    if (text.size() != 2 * digest.size()) return std::nullopt;
    // Only lowercase digits count, so each digest has one spelling: "AB" is refused where "ab"
    // gives 0xAB.
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = nibble(text[2 * i]);
        const int low = nibble(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        digest[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return digest;
}

}  // namespace packages
