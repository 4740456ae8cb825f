/*
 * Sets up a package publisher for one test. The constructor has the PKI issue a leaf, loads a
 * signer from that leaf's key, certificate and chain files, then points SSL_CERT_FILE at the PKI's
 * root. It first keeps any earlier value so the destructor can put it back, or unset the variable
 * when there was none. The free functions build one OpenSSL chain engine, share it between the
 * publisher judge and the publishers file, and hand that judge to a new installer.
 */
#include "support/test_publisher.h"

#include <cstdlib>
#include <stdexcept>

#include "platform/linux/linux_machine_paths.h"
#include "platform/linux/openssl_chain_engine.h"
#include "platform/publishers_file.h"
#include "portal/publisher_certificate_judge.h"

using namespace portal;

TestPublisher::TestPublisher(TestPki& pki, const std::string& name, const LeafOptions& options)
    : m_leaf(pki.IssueLeaf(name, options)) {
    std::string error;
    // m_leaf is declared before m_signer, so it is already initialised here and Files() names the
    // issued files.
    m_signer = pack::Signer::Load(Files(), error);
    if (!m_signer) throw std::runtime_error("test publisher: " + error);
    // Read before the overwrite below; otherwise the destructor could only unset the variable and
    // not restore the environment's own value.
    if (const char* previous = std::getenv("SSL_CERT_FILE")) m_previousCertFile = previous;
    ::setenv("SSL_CERT_FILE", pki.RootFile().c_str(), 1);
}

TestPublisher::~TestPublisher() {
    if (m_previousCertFile) {
        ::setenv("SSL_CERT_FILE", m_previousCertFile->c_str(), 1);
    } else {
        ::unsetenv("SSL_CERT_FILE");
    }
}

LeafOptions TestPublisher::CodeSigning() {
    LeafOptions options;
    options.usage = LeafOptions::Usage::CodeSigning;
    return options;
}

pack::SigningFiles TestPublisher::Files() const {
    return {m_leaf.key.string(), m_leaf.certificate.string(), m_leaf.chain.string()};
}

std::shared_ptr<const platform::PublisherJudge> MachinePublisherJudge() {
    auto chains = std::make_shared<platform::OpenSslChainEngine>();
    return std::make_shared<PublisherCertificateJudge>(
        chains, std::make_shared<platform::PublishersFile>(
                    chains, std::make_shared<platform::LinuxMachinePaths>()));
}

std::uint32_t InstallUnobserved(platform::PackageInstallerService& installer,
                                const std::string& package) {
    platform::UnobservedInstall unobserved;
    return installer.InstallProduct({package, {}, {}}, unobserved);
}

std::shared_ptr<packages::PackageInstaller> JudgingInstaller() {
    auto installer = std::make_shared<packages::PackageInstaller>();
    installer->SetPublisherJudge(MachinePublisherJudge());
    return installer;
}
