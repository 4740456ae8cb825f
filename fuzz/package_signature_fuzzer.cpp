// signature.p7s of a package, as any bytes, over a fixed manifest: the CMS signature is checked
// first, and the chain it carries is then built and judged for code signing against a fixed,
// small set of trusted certificates, as a publishers file gives them.

#include "fuzz_input.h"
#include "fuzz_root.h"
#include "packages/package_signature.h"
#include "platform/linux/openssl_chain_engine.h"

namespace {

// What the seeds in the corpus sign (corpus/package_signature_fuzzer): a few bytes suffice, as
// the signature covers their digest only.
const std::string kManifest = "manifest.json as the fuzz target signs it\n";

const platform::OpenSslChainEngine& Engine() {
    static const platform::OpenSslChainEngine engine;
    return engine;
}

const platform::TrustAnchors& Anchors() {
    static const std::shared_ptr<const platform::TrustAnchors> anchors = [] {
        std::string problem;
        auto read = Engine().ReadAnchors(kFuzzRoot, {}, problem);
        Require(read != nullptr, "the fixed root is read");
        return read;
    }();
    return *anchors;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string signature = InputText(data, size);
    packages::PackageSigner signer;
    std::string problem;
    const bool fits = packages::VerifyManifestSignature(kManifest, signature, signer, problem);
    Require(fits == problem.empty(), "a signature is taken, or refused for a reason");
    if (!fits) return 0;
    Require(!signer.certificate.empty(), "a signature taken names its signer");
    const auto chain =
        Engine().BuildPublisherChain(signer.certificate, signer.presented, &Anchors());
    if (!chain) return 0;
    Require(chain->Length() >= 1, "a chain holds its signer at least");
    for (const platform::ChainPolicy policy :
         {platform::ChainPolicy::Structure, platform::ChainPolicy::RootTrust,
          platform::ChainPolicy::TimeValidity, platform::ChainPolicy::HostName}) {
        static_cast<void>(chain->Evaluate(policy));
    }
    for (std::size_t element = 0; element < chain->Length(); ++element) {
        Require(!chain->Element(element).empty(), "every element of a chain is a certificate");
    }
    return 0;
}
