// What the certificate check costs. Prints, measured in this one run:
//   ratio verification_vs_bare_verify  one check of a server's chain against one bare
//                                      X509_verify_cert of the same chain on the same trust store
//   ratio handshake_with_stalled_crl_point  a request to a server whose certificate names a
//                                      revocation list that never answers, against the same
//                                      request to a server whose certificate names none
// Needs root (the portals listen on port 443 of loopback addresses of their own).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "platform/linux/linux_platform.h"
#include "portal/certificate_check.h"
#include "portal/server_certificate_check.h"
#include "support/crl_server.h"
#include "support/dev_portal.h"
#include "support/sandbox.h"

using namespace portal;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsOf(const std::function<void()>& work, int times) {
    const auto start = Clock::now();
    for (int i = 0; i < times; ++i) work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

X509* ReadCertificate(const std::string& pem) {
    FILE* file = std::fopen(pem.c_str(), "r");
    X509* certificate = file != nullptr ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr;
    if (file != nullptr) std::fclose(file);
    return certificate;
}

platform::EncodedCertificate Encode(X509* certificate) {
    unsigned char* bytes = nullptr;
    const int length = i2d_X509(certificate, &bytes);
    platform::EncodedCertificate encoded(bytes, bytes + (length > 0 ? length : 0));
    OPENSSL_free(bytes);
    return encoded;
}

void Request(const DevPortal& portal,
             const std::shared_ptr<const platform::CertificateChainEngine>& chains) {
    std::string body;
    const platform::HttpsRequest request{portal.Url("/portal/v2/getInfo"), {}, portal.Address()};
    if (!PortalHttpsClient(chains).FetchToMemory(request, body, 1 << 20, nullptr).Ok()) {
        std::fprintf(stderr, "request to %s failed\n", portal.Address().c_str());
    }
}

void BenchVerification(TestPki& pki, const DevPortal& portal,
                       const std::shared_ptr<const platform::CertificateChainEngine>& chains) {
    X509* leaf = ReadCertificate(portal.Certificate().certificate.string());
    X509* intermediate = ReadCertificate((pki.Folder() / "intermediate.pem").string());
    const auto leafDer = Encode(leaf);
    const std::vector<platform::EncodedCertificate> presented = {Encode(intermediate)};
    X509_STORE* store = X509_STORE_new();
    X509_STORE_set_default_paths(store);
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    sk_X509_push(untrusted, intermediate);

    constexpr int kTimes = 3000;
    const double bare = SecondsOf(
        [&] {
            X509_STORE_CTX* context = X509_STORE_CTX_new();
            X509_STORE_CTX_init(context, store, leaf, untrusted);
            X509_STORE_CTX_set_purpose(context, X509_PURPOSE_SSL_SERVER);
            X509_VERIFY_PARAM_set1_ip_asc(X509_STORE_CTX_get0_param(context),
                                          portal.Address().c_str());
            X509_verify_cert(context);
            X509_STORE_CTX_free(context);
        },
        kTimes);
    const double checked = SecondsOf(
        [&] {
            ServerCertificateCheck check(leafDer, portal.Address());
            check.Evaluate(chains, presented);
        },
        kTimes);
    std::printf("bare X509_verify_cert: %.1f us, certificate check: %.1f us\n", bare / kTimes * 1e6,
                checked / kTimes * 1e6);
    std::printf("ratio verification_vs_bare_verify %.3f\n", checked / bare);
    sk_X509_pop_free(untrusted, X509_free);
    X509_STORE_free(store);
    X509_free(leaf);
}

void BenchStalledDistributionPoint(
    TestPki& pki, const std::shared_ptr<const platform::CertificateChainEngine>& chains) {
    CrlServer stalled("", true);
    DevPortal withPoint(pki, PortalData{},
                        DevPortalOptions{.leaf = {.crlDistributionPoint = stalled.Url()}});
    DevPortal without(pki);
    constexpr int kRounds = 40;
    double withSeconds = 0;
    double withoutSeconds = 0;
    // Interleaved, so drift of the machine falls on both alike.
    for (int i = 0; i < kRounds; ++i) {
        withSeconds += SecondsOf([&] { Request(withPoint, chains); }, 1);
        withoutSeconds += SecondsOf([&] { Request(without, chains); }, 1);
    }
    std::printf("request with a stalled distribution point: %.2f ms, without one: %.2f ms\n",
                withSeconds / kRounds * 1e3, withoutSeconds / kRounds * 1e3);
    std::printf("ratio handshake_with_stalled_crl_point %.3f\n", withSeconds / withoutSeconds);
}

}  // namespace

int main() {
    Sandbox sandbox;
    TestPki pki(sandbox.Root() / "pki");
    DevPortal portal(pki);
    const auto chains = platform::LinuxPlatform().certificates;
    Request(portal, chains);  // reads the trust store once, before anything is timed
    BenchVerification(pki, portal, chains);
    BenchStalledDistributionPoint(pki, chains);
    // The refresh stuck on the stalled point is abandoned with the process.
    std::fflush(stdout);
    std::_Exit(0);
}
