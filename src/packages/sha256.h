#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace packages {

using Sha256Digest = std::array<std::uint8_t, 32>;

// A SHA-256 computed piece by piece, as the bytes go by.
// Threads: one thread at a time. Owns its digest state.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Starts afresh; what was added before is forgotten.
    void Reset();
    void Add(const void* data, std::size_t size);
    // size bytes of zeros: what a hole in a file reads as.
    void AddZeros(std::uint64_t size);
    // The digest of everything added since the last Reset; nullopt when the library failed.
    std::optional<Sha256Digest> Finish();

private:
    evp_md_ctx_st* m_context = nullptr;
    bool m_failed = false;
};

// The digest of bytes in one call; nullopt when the library failed.
std::optional<Sha256Digest> Sha256Of(std::string_view bytes);

// 64 lowercase hexadecimal digits.
std::string HexDigest(const Sha256Digest& digest);
// The digest those 64 hexadecimal digits (lowercase only) spell; nullopt for any other text.
std::optional<Sha256Digest> ParseHexDigest(std::string_view text);

}  // namespace packages
