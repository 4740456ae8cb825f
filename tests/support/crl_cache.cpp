/*
 * Computes where a revocation list for a given issuer sits in a sandboxed machine's cache, and
 * puts one there. ReadDer turns a PEM certificate file into DER bytes. CachedCrlOf hashes those
 * bytes to build a file name under the sandbox's machine root. Cache copies a list to that path.
 */
#include "support/crl_cache.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <boost/filesystem/operations.hpp>

namespace fs = boost::filesystem;

platform::EncodedCertificate ReadDer(const fs::path& pem) {
    FILE* file = std::fopen(pem.c_str(), "r");
    EXPECT_NE(file, nullptr) << pem;
    if (file == nullptr) return {};
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    unsigned char* bytes = nullptr;
    const int length = i2d_X509(certificate, &bytes);
    // A negative length from i2d_X509 is clamped to zero, which yields an empty range instead of a
    // negative one.
    platform::EncodedCertificate der(bytes, bytes + std::max(length, 0));
    OPENSSL_free(bytes);
    X509_free(certificate);
    return der;
}

// Where the machine keeps the revocation list of the certificates that issuer signed.
fs::path CachedCrlOf(const Sandbox& sandbox, const fs::path& issuerPem) {
    const auto der = ReadDer(issuerPem);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-1 gives 20 bytes, so the loop below builds a 40-character lowercase hex name, e.g. a
    // digest byte 0x0a becomes "0a".
    EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha1(), nullptr);
    std::string name;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", digest[i]);
        name += pair;
    }
    return sandbox.Machine() / "var/cache/quarn-setup/crl" / (name + ".crl");
}

void Cache(const fs::path& crl, const fs::path& cached) {
    // Creates the cache folder first, because copy_file does not create missing parent
    // directories.
    fs::create_directories(cached.parent_path());
    fs::copy_file(crl, cached, fs::copy_options::overwrite_existing);
}
