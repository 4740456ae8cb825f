#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/certificate_chain_engine.h"
#include "platform/machine_paths.h"
#include "platform/publisher_anchors.h"

namespace platform {

// The most a publishers file may hold: thousands of certificates, far more than any machine trusts.
inline constexpr std::size_t kMaxPublishersFileBytes = 16 << 20;

// The machine's list of trusted publishers as a PEM file of their certificates: when the file
// exists, only its certificates are trusted for packages; when it does not, the trust store.
class PublishersFile : public PublisherAnchorStore {
public:
    // The file is the one paths name at each Read.
    PublishersFile(std::shared_ptr<const CertificateChainEngine> chains,
                   std::shared_ptr<const MachinePaths> paths);

    PublisherAnchors Read(const std::function<bool()>& keepReading) const override;

private:
    const std::shared_ptr<const CertificateChainEngine> m_chains;
    const std::shared_ptr<const MachinePaths> m_paths;
};

}  // namespace platform
