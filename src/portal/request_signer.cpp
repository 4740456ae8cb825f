/*
 * Derives an HMAC key and digest from a configuration code and signs messages with them. The
 * constructor reads both selectors, looks them up in the tables and sets m_valid only when key
 * material and a digest were found. SignHex depends on Sign, which rejects an invalid signer, and
 * Sign builds its input through SignedData, which assumes a valid signer's key location. All
 * members are set once in the constructor and only read afterwards.
 */
#include "portal/request_signer.h"

#include <cstring>

#include <openssl/evp.h>

namespace portal {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The value of two decimal digits at position, or -1.
std::int32_t Selector(const std::string& code, std::size_t position) {
    // Callers ensure position + 1 is inside the code: 0 when the length is at least 2, and n - 2
    // when it is above 3.
    if (!IsDigit(code[position]) || !IsDigit(code[position + 1])) return -1;
    // For "37…" this gives 3 * 10 + 7 = 37. That is at least 10, so it selects no table entry and
    // the signer ends invalid.
    return (code[position] - '0') * 10 + (code[position + 1] - '0');
}

struct Digest {
    const char* name;
    std::uint32_t size;
};

// Digest types 1 to 4; index 0 stands for none.
constexpr Digest kDigests[] = {
    {nullptr, 0}, {"SHA1", 20}, {"SHA256", 32}, {"SHA384", 48}, {"SHA512", 64}};

}  // namespace

RequestSigner::RequestSigner(const char* code) {
    if (code == nullptr) return;
    m_code = code;
    const std::size_t n = m_code.size();
    // A code shorter than 2 characters keeps m_leadingSelector at -1, which the range check below
    // rejects.
    if (n >= 2) m_leadingSelector = Selector(m_code, 0);
    if (m_leadingSelector >= 0 &&
        m_leadingSelector < static_cast<std::int32_t>(KeyLocationTable.size())) {
        m_keyLocation = &KeyLocationTable[static_cast<std::size_t>(m_leadingSelector)];
        // The key section must lie wholly inside the code. Otherwise m_keyMaterial stays empty and
        // the signer is invalid, though m_keyLocation is already set.
        if (m_keyLocation->offset + m_keyLocation->length <= n) {
            m_keyMaterial = m_code.substr(m_keyLocation->offset, m_keyLocation->length);
        }
    }
    // Requiring more than 3 characters keeps the trailing digits apart from the leading two.
    if (n > 3) m_trailingSelector = Selector(m_code, n - 2);
    if (m_trailingSelector >= 0 &&
        m_trailingSelector < static_cast<std::int32_t>(DigestTypeTable.size())) {
        m_digestType = DigestTypeTable[static_cast<std::size_t>(m_trailingSelector)];
    }
    // Types outside 1 to 4 leave m_digest null, and index 0 of kDigests is never used here.
    if (m_digestType >= 1 && m_digestType <= 4) {
        m_digest = kDigests[m_digestType].name;
        m_digestSize = kDigests[m_digestType].size;
    }
    // All four conditions are needed, because SignedData and Sign dereference m_keyMaterial and
    // m_keyLocation without checking them.
    m_valid = n > 3 && m_keyMaterial && m_digest != nullptr && m_digestSize != 0;
}

std::string RequestSigner::SignedData(const char* message, const unsigned char* extra,
                                      std::size_t extraCount) const {
    // The code with its key section moved to the front, then the message and the extra bytes.
    const std::size_t offset = m_keyLocation->offset;
    // The key section is copied out of the middle of the code and placed first. The parts before
    // and after it then follow in their own order.
    std::string data = *m_keyMaterial;
    data.append(m_code, 0, offset);
    // Without a count, append takes everything from offset + length to the end of the code.
    data.append(m_code, offset + m_keyLocation->length);
    data.append(message);
    if (extraCount != 0) data.append(reinterpret_cast<const char*>(extra), extraCount);
    return data;
}

std::int32_t RequestSigner::Sign(const char* message, const unsigned char* extra,
                                 std::size_t extraCount, unsigned char* output,
                                 std::size_t outputSize) const {
    // A null extra is accepted only with a zero count, which appends nothing.
    if (!m_valid || output == nullptr || message == nullptr ||
        (extra == nullptr && extraCount != 0)) {
        return -1;
    }
    // The buffer-size check comes before any work, so a too-small buffer yields the required size
    // and leaves output untouched.
    if (outputSize < m_digestSize) return static_cast<std::int32_t>(m_digestSize);
    const std::string data = SignedData(message, extra, extraCount);
    std::size_t written = 0;
    const unsigned char* mac =
        EVP_Q_mac(nullptr, "HMAC", nullptr, m_digest, nullptr, m_keyMaterial->data(),
                  m_keyMaterial->size(), reinterpret_cast<const unsigned char*>(data.data()),
                  data.size(), output, outputSize, &written);
    // Any length other than the digest's size counts as a failure, so success always returns
    // exactly m_digestSize.
    if (mac == nullptr || written != m_digestSize) return -1;
    return static_cast<std::int32_t>(written);
}

std::int32_t RequestSigner::SignHex(const char* message, const unsigned char* extra,
                                    std::size_t extraCount, char* output,
                                    std::size_t outputSize) const {
    // For SHA-256, 32 bytes need 64 hex characters, plus one more for the NUL.
    const std::size_t hexSize = 2 * static_cast<std::size_t>(m_digestSize);
    if (outputSize < hexSize) return static_cast<std::int32_t>(hexSize);
    auto* bytes = reinterpret_cast<unsigned char*>(output);
    // The raw MAC is written into the front of the caller's character buffer, which the loop then
    // expands in place. An invalid signer has a zero hexSize and reaches this call, which returns
    // -1.
    const std::int32_t signedBytes = Sign(message, extra, extraCount, bytes, outputSize);
    if (signedBytes <= 0 || signedBytes > static_cast<std::int32_t>(m_digestSize))
        return signedBytes;
    // In place, from the last byte back, so no byte is overwritten before it is converted.
    static constexpr char kHex[] = "0123456789abcdef";
    // Byte i becomes characters 2i and 2i + 1, which are at or beyond i. Since bytes above i are
    // already converted, only spent bytes are overwritten.
    for (std::size_t i = m_digestSize; i-- > 0;) {
        const unsigned char byte = bytes[i];
        output[2 * i] = kHex[byte >> 4];
        output[2 * i + 1] = kHex[byte & 0x0F];
    }
    // The NUL is added only when room remains, so a buffer of exactly hexSize gets hex digits
    // without a terminator.
    if (outputSize > hexSize) {
        output[hexSize] = '\0';
        return static_cast<std::int32_t>(hexSize + 1);
    }
    return static_cast<std::int32_t>(hexSize);
}

}  // namespace portal
