#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "portal/selector_tables.h"

namespace portal {

// Signs a host's configuration request with a key taken from its configuration code: the leading
// two digits choose the key section, the trailing two the digest (selector_tables.h).
// Threads: immutable after construction; may be shared between threads.
class RequestSigner {
public:
    // A null code gives a signer that is not valid.
    explicit RequestSigner(const char* code);

    bool IsValid() const { return m_valid; }
    std::uint32_t DigestSize() const { return m_digestSize; }

    // Writes the HMAC of the code (key section first) followed by message and the extra bytes, as
    // 2 x DigestSize() lowercase hex characters, plus a NUL when the output has room for one.
    // Returns the characters written (NUL included), the size needed when the output is too
    // small (nothing written), or -1 on failure.
    std::int32_t SignHex(const char* message, const unsigned char* extra, std::size_t extraCount,
                         char* output, std::size_t outputSize) const;

private:
    std::int32_t Sign(const char* message, const unsigned char* extra, std::size_t extraCount,
                      unsigned char* output, std::size_t outputSize) const;
    std::string SignedData(const char* message, const unsigned char* extra,
                           std::size_t extraCount) const;

    std::string m_code;
    std::int32_t m_leadingSelector = -1;
    const KeyLocation* m_keyLocation = nullptr;
    std::optional<std::string> m_keyMaterial;
    std::int32_t m_trailingSelector = -1;
    std::int32_t m_digestType = 0;
    const char* m_digest = nullptr;
    std::uint32_t m_digestSize = 0;
    bool m_valid = false;
};

}  // namespace portal
