// publishers.pem, as any bytes: the certificates the machine trusts for packages, read as root
// at the first package of a run; then a fixed publisher's chain is built against what was read.

#include "fuzz_input.h"
#include "fuzz_root.h"
#include "platform/linux/openssl_chain_engine.h"
#include "platform/x509_encoding.h"

#include <openssl/pem.h>

namespace {

const platform::OpenSslChainEngine& Engine() {
    static const platform::OpenSslChainEngine engine;
    return engine;
}

// A certificate to build a chain for: the fixed root, which the seeds hold and which then ends its
// own chain.
const platform::EncodedCertificate& Publisher() {
    static const platform::EncodedCertificate encoded = [] {
        BIO* text = BIO_new_mem_buf(kFuzzRoot.data(), static_cast<int>(kFuzzRoot.size()));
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
