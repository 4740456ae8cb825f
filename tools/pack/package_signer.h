#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace pack {

// Where a publisher's signing identity lies, as PEM files: the private key, its certificate, and
// optionally the intermediate certificates between it and a root (the root itself may be left out).
struct SigningFiles {
    std::filesystem::path key;
    std::filesystem::path certificate;
    std::filesystem::path chain;  // none when empty
};

// Signs manifests as one publisher. The key stays in memory and is never shown.
// Threads: one thread at a time. Owns the key and the certificates.
class Signer {
public:
    // nullptr when the files cannot be read or the key is not the certificate's; error says why.
    static std::unique_ptr<Signer> Load(const SigningFiles& files, std::string& error);
    ~Signer();
    Signer(const Signer&) = delete;
    Signer& operator=(const Signer&) = delete;

    // The detached CMS signature (DER, SHA-256) of bytes, carrying the certificate and the chain;
    // empty when signing fails.
    std::string Sign(const std::string& bytes) const;

private:
    struct Identity;
    explicit Signer(std::unique_ptr<Identity> identity);

    std::unique_ptr<Identity> m_identity;
};

}  // namespace pack
