/*
 * Checks RequestSigner's hex HMAC against one computed separately through OpenSSL's EVP_MAC
 * interface. The code's first two digits choose a key section (offset and length) and its last two
 * choose the digest. The HMAC key is that section, and the signed data is the section, then the
 * code with the section removed, then the message. Further tests cover extra bytes after the
 * message, codes the signer must refuse, a null code, and how the output size decides whether a
 * terminator is written.
 */
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "portal/request_signer.h"

using namespace portal;

namespace {

// An HMAC made apart from the signer: the code rearranged by hand, the MAC through a MAC context.
std::string ExpectedSignature(const std::string& code, const std::string& message,
                              const char* digest, std::size_t offset, std::size_t length) {
    // With selector 01 (offset 4, length 20) the key is characters 4 through 23 of the code.
    const std::string key = code.substr(offset, length);
    // For a 40-character code and offset 4, length 20, the data is those 20 key characters, then
    // the first 4, then the last 16, then the message.
    const std::string data = key + code.substr(0, offset) + code.substr(offset + length) + message;
    // unique_ptr with the matching free functions releases both objects on every return.
    const std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(
        EVP_MAC_fetch(nullptr, "HMAC", nullptr), &EVP_MAC_free);
    const std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> context(
        EVP_MAC_CTX_new(mac.get()), &EVP_MAC_CTX_free);
    // OSSL_PARAM_construct_utf8_string takes a non-const pointer, and a size of 0 makes OpenSSL
    // measure the name with strlen.
    OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(digest), 0),
        OSSL_PARAM_construct_end()};
    // 64 bytes holds a SHA-512 result, the largest digest in the table.
    unsigned char out[64];
    std::size_t outLength = 0;
    EXPECT_EQ(EVP_MAC_init(context.get(), reinterpret_cast<const unsigned char*>(key.data()),
                           key.size(), parameters),
              1);
    EXPECT_EQ(EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(data.data()),
                             data.size()),
              1);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions that
    // return void.
    EXPECT_EQ(EVP_MAC_final(context.get(), out, &outLength, sizeof out), 1);
    std::string hex;
    char pair[3];
    // Two lowercase hex characters per byte; pair has room for snprintf's terminator.
    for (std::size_t i = 0; i < outLength; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", out[i]);
        hex += pair;
    }
    return hex;
}

std::string Sign(const RequestSigner& signer, const char* message) {
    // Filled with 'X' so that the check on back() proves the signer wrote the terminator itself.
    std::string output(2 * signer.DigestSize() + 1, 'X');
    const auto written = signer.SignHex(message, nullptr, 0, output.data(), output.size());
    // With room for the terminator, the count includes it: for SHA-256 that is 64 + 1 = 65.
    EXPECT_EQ(written, static_cast<std::int32_t>(output.size()));
    EXPECT_EQ(output.back(), '\0');
    output.pop_back();
    return output;
}

struct DigestCase {
    std::string code;
    const char* digest;
    std::uint32_t size;
    std::size_t offset;
    std::size_t length;

    friend std::ostream& operator<<(std::ostream& out, const DigestCase& row) {
        return out << row.digest;
    }
};

class SignatureDigest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(SignatureDigest, MatchesAnHmacMadeApart) {
    const auto& row = GetParam();
    const RequestSigner signer(row.code.c_str());
    ASSERT_TRUE(signer.IsValid());
    EXPECT_EQ(signer.DigestSize(), row.size);

    // The empty message is signed too, so the rearranged code alone must already match.
    for (const char* message : {"1765731600", ""}) {
        const std::string signature = Sign(signer, message);
        EXPECT_EQ(signature.size(), 2 * row.size);
        EXPECT_EQ(signature,
                  ExpectedSignature(row.code, message, row.digest, row.offset, row.length))
            << "message \"" << message << "\"";
    }
}

// Leading selector picks the key section (offset, length); trailing selector the digest.
INSTANTIATE_TEST_SUITE_P(
    Digests, SignatureDigest,
    ::testing::Values(DigestCase{"01abcdefghijklmnopqrstuvwxyzABCDEFGHIJ01", "SHA1", 20, 4, 20},
                      DigestCase{"09abcdefghijklmnopqrstuvwxyzABCDEFGHIJ00", "SHA256", 32, 2, 36},
                      DigestCase{"07abcdefghijklmnopqrstuvwxyzABCDEFGHIJ02", "SHA384", 48, 5, 30},
                      DigestCase{"03abcdefghijklmnopqrstuvwxyzABCDEF03", "SHA512", 64, 8, 24}));

// Extra bytes are appended after the message, so "17" with extra bytes "42" signs the same data as
// the message "1742".
TEST(RequestSigner, ExtraBytesAreSignedAfterTheMessage) {
    const std::string code = "01abcdefghijklmnopqrstuvwxyzABCDEFGHIJ01";
    const RequestSigner signer(code.c_str());
    const unsigned char extra[] = {'4', '2'};
    // 40 hex characters for SHA-1 plus the terminator.
    char output[41];

    ASSERT_EQ(signer.SignHex("17", extra, sizeof extra, output, sizeof output), 41);
    EXPECT_EQ(std::string(output), ExpectedSignature(code, "1742", "SHA1", 4, 20));
    // A null pointer with a nonzero length is refused with -1.
    EXPECT_EQ(signer.SignHex("17", nullptr, 2, output, sizeof output), -1);
}

struct InvalidCase {
    std::string code;
    const char* why;

    friend std::ostream& operator<<(std::ostream& out, const InvalidCase& row) {
        return out << row.why;
    }
};

class InvalidCode : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(InvalidCode, SignsNothing) {
    const RequestSigner signer(GetParam().code.c_str());
    EXPECT_FALSE(signer.IsValid());
    // Larger than any signature with its terminator (2 × 64 + 1 = 129), so only the code can cause
    // the refusal, and the text shows that nothing was written.
    char output[130] = "untouched";
    EXPECT_EQ(signer.SignHex("1765731600", nullptr, 0, output, sizeof output), -1);
    EXPECT_STREQ(output, "untouched");
}

INSTANTIATE_TEST_SUITE_P(
    Codes, InvalidCode,
    ::testing::Values(
        InvalidCase{"", "empty"}, InvalidCase{"001", "three characters"},
        InvalidCase{"0000", "key section past the end"},
        InvalidCase{"x1abcdefghijklmnopqrstuvwxyzABCDEFGHIJ01", "leading not digits"},
        InvalidCase{"11abcdefghijklmnopqrstuvwxyzABCDEFGHIJ01", "leading selector 11"},
        InvalidCase{"09abcdefgh01", "section of 36 in a 12-character code"},
        InvalidCase{"01abcdefghijklmnopqrstuvwxyzABCDEF01 (2)", "download suffix"},
        InvalidCase{"01abcdefghijklmnopqrstuvwxyzABCDEFGHIJ1x", "trailing not digits"},
        InvalidCase{"01abcdefghijklmnopqrstuvwxyzABCDEFGHIJ\xB0\xB1", "bytes above 127"},
        InvalidCase{"\xB0\xB1"
                    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ01",
                    "leading bytes above 127"}));

TEST(RequestSigner, NullCodeIsInvalid) {
    const RequestSigner signer(nullptr);
    EXPECT_FALSE(signer.IsValid());
    EXPECT_EQ(signer.DigestSize(), 0u);
}

// A buffer of exactly 64 gets 64 hex characters and no terminator; a buffer of 63 gets nothing,
// yet the call still returns the 64 characters the signature needs.
TEST(RequestSigner, OutputSizeDecidesTheTerminatorAndTooSmallWritesNothing) {
    const std::string code = "09abcdefghijklmnopqrstuvwxyzABCDEFGHIJ00";
    const RequestSigner signer(code.c_str());
    const std::string expected = ExpectedSignature(code, "5", "SHA256", 2, 36);

    char exact[65];
    // A sentinel just past the 64 characters the call may write, checked below to prove no
    // terminator was added.
    exact[64] = '#';
    EXPECT_EQ(signer.SignHex("5", nullptr, 0, exact, 64), 64);
    EXPECT_EQ(std::string(exact, 64), expected);
    EXPECT_EQ(exact[64], '#');

    char small[63];
    std::memset(small, '#', sizeof small);
    EXPECT_EQ(signer.SignHex("5", nullptr, 0, small, sizeof small), 64);
    EXPECT_EQ(std::string(small, sizeof small), std::string(sizeof small, '#'));
}

}  // namespace
