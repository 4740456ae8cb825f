#pragma once

#include <memory>
#include <optional>
#include <string>

#include "pack/package_signer.h"
#include "packages/package_installer.h"
#include "platform/publisher_judge.h"
#include "support/test_pki.h"

// A publisher of packages for one test: a certificate from the test's PKI (for code signing,
// issued by the intermediate, unless options say otherwise) and a signer with its key. While it
// lives SSL_CERT_FILE names the PKI's root, as while a development portal lives, so the machine
// trusts what the PKI's intermediate issues.
// Threads: the test's own. Owns the signer; restores SSL_CERT_FILE when it goes.
class TestPublisher {
public:
    explicit TestPublisher(TestPki& pki, const std::string& name = "Quarn Test Publisher",
                           const LeafOptions& options = CodeSigning());
    ~TestPublisher();

    TestPublisher(const TestPublisher&) = delete;
    TestPublisher& operator=(const TestPublisher&) = delete;

    // A certificate for signing code, issued by the intermediate.
    static LeafOptions CodeSigning();

    const pack::Signer& Signer() const { return *m_signer; }
    const IssuedLeaf& Leaf() const { return m_leaf; }
    // What pack's --sign-key, --sign-cert and --sign-chain take.
    pack::SigningFiles Files() const;

private:
    IssuedLeaf m_leaf;
    std::unique_ptr<pack::Signer> m_signer;
    std::optional<std::string> m_previousCertFile;
};

// The judge of publishers the setup hands its installer, on the machine's chain engine.
std::shared_ptr<const platform::PublisherJudge> MachinePublisherJudge();

// The machine's installer (records under QUARN_PLATFORM_ROOT), judging publishers as the setup's.
std::shared_ptr<packages::PackageInstaller> JudgingInstaller();

// Installs package with installer as it stands, hearing nothing of how it goes and never stopping
// it: for a product a test needs on the machine before its run.
std::uint32_t InstallUnobserved(platform::PackageInstallerService& installer,
                                const std::string& package);
