// publishers.pem, as any bytes: the certificates the machine trusts for packages, read as root
// at the first package of a run; then a fixed publisher's chain is built against what was read.

#include "fuzz_input.h"
#include "platform/openssl_chain_engine.h"
#include "platform/x509_encoding.h"

#include <openssl/pem.h>

namespace {

// A certificate to build a chain for: the root the seeds hold, which then ends its own chain.
const std::string kPublisher = R"(-----BEGIN CERTIFICATE-----
MIIBzTCCAXOgAwIBAgIUUwY3vP5jrWdNTctHNRl1kAD+RUwwCgYIKoZIzj0EAwIw
MzEXMBUGA1UECgwOUXVhcm4gRnV6eiBQS0kxGDAWBgNVBAMMD1F1YXJuIEZ1enog
Um9vdDAgFw0yNjEyMTUxMTA1MjZaGA8yMTI2MTEyMTExMDUyNlowMzEXMBUGA1UE
CgwOUXVhcm4gRnV6eiBQS0kxGDAWBgNVBAMMD1F1YXJuIEZ1enogUm9vdDBZMBMG
ByqGSM49AgEGCCqGSM49AwEHA0IABOIS1wV7PeXO7eYHAl/FFwXx4t+YlWPfl3xz
di+5vS8HbqUYZYrjn475AlI4y9nEJgxwwOssdiAo7P68BOAiNPujYzBhMB0GA1Ud
DgQWBBRnCsMPv25QDe005mOAZ6kyZETn9zAfBgNVHSMEGDAWgBRnCsMPv25QDe00
5mOAZ6kyZETn9zAPBgNVHRMBAf8EBTADAQH/MA4GA1UdDwEB/wQEAwICBDAKBggq
hkjOPQQDAgNIADBFAiB3ohu9spkQXQdTmEglmspk/0PkGER6rutKyAUhOQFeqQIh
AJjRSSSn6UTIXlHjkjqmIr3bYYrGvlkS/G5glnm2kxzv
-----END CERTIFICATE-----
)";

const platform::OpenSslChainEngine& Engine() {
    static const platform::OpenSslChainEngine engine;
    return engine;
}

const platform::EncodedCertificate& Publisher() {
    static const platform::EncodedCertificate encoded = [] {
        BIO* text = BIO_new_mem_buf(kPublisher.data(), static_cast<int>(kPublisher.size()));
        X509* certificate = PEM_read_bio_X509(text, nullptr, nullptr, nullptr);
        BIO_free(text);
        Require(certificate != nullptr, "the fixed publisher is read");
        platform::EncodedCertificate bytes = platform::Encode(certificate);
        X509_free(certificate);
        return bytes;
    }();
    return encoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string problem;
    int questions = 0;
    const auto anchors = Engine().ReadAnchors(
        InputText(data, size), [&] { return ++questions < 2; }, problem);
    if (!anchors) {
        Require(!problem.empty() || questions == 2,
                "a file is refused for a reason, or its reading stopped");
        return 0;
    }
    Require(problem.empty() && anchors->Count() >= 1, "a file taken holds a certificate at least");
    const auto chain = Engine().BuildPublisherChain(Publisher(), {}, anchors.get());
    if (chain) static_cast<void>(chain->Evaluate(platform::ChainPolicy::RootTrust));
    return 0;
}
