#include <winsock2.h>

#include <windows.h>

#include <wincrypt.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crypto_api_test_pki.h"
#include "platform/windows/crypto_api_chain_engine.h"
#include "platform/windows/windows_chain_verdicts.h"

using namespace platform;

namespace {

namespace status = chain_status;
using Options = TestCertificateOptions;

constexpr ChainPolicy kPolicies[] = {ChainPolicy::Structure, ChainPolicy::RootTrust,
                                     ChainPolicy::TimeValidity, ChainPolicy::HostName};

// The four results in the order of kPolicies.
struct Verdicts {
    std::uint32_t structure = status::Ok;
    std::uint32_t rootTrust = status::Ok;
    std::uint32_t timeValidity = status::Ok;
    std::uint32_t hostName = status::Ok;
    bool operator==(const Verdicts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Verdicts& verdicts) {
    return out << std::hex << "{structure 0x" << verdicts.structure << ", root 0x"
               << verdicts.rootTrust << ", time 0x" << verdicts.timeValidity << ", name 0x"
               << verdicts.hostName << "}" << std::dec;
}

Verdicts Evaluated(const CertificateChain& chain) {
    return Verdicts{chain.Evaluate(ChainPolicy::Structure), chain.Evaluate(ChainPolicy::RootTrust),
                    chain.Evaluate(ChainPolicy::TimeValidity),
                    chain.Evaluate(ChainPolicy::HostName)};
}

Verdicts All(std::uint32_t failure) {
    return Verdicts{failure, failure, failure, failure};
}

// Names and URLs stay apart between runs: the machine's stores and URL cache outlive a run.
std::string RunTag() {
    static std::atomic<int> made{0};
    return std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64()) + "-" +
           std::to_string(++made);
}

std::string UniqueName(const std::string& what) {
    return what + " " + RunTag();
}

// The machine's root store: adding to the user's would ask the user first.
HCERTSTORE MachineRoots() {
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, "ROOT");
}

// A root of the test's own in the machine's root store, and an intermediate of it that issues
// the leaves; the root leaves the store again after the tests.
class CryptoApiChainEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_root = MakeTestRoot(UniqueName("Quarn Test Root")).release();
        s_intermediateName = UniqueName("Quarn Test Intermediate");
        s_intermediate = s_root->IssueAuthority(s_intermediateName).release();
        s_stranger = MakeTestRoot(UniqueName("Quarn Untrusted Root")).release();
        s_strangerIntermediate =
            s_stranger->IssueAuthority(UniqueName("Quarn Untrusted Intermediate")).release();
        HCERTSTORE roots = MachineRoots();
        ASSERT_NE(roots, nullptr);
        const EncodedCertificate& root = s_root->Certificate();
        ASSERT_TRUE(CertAddEncodedCertificateToStore(roots, X509_ASN_ENCODING, root.data(),
                                                     static_cast<DWORD>(root.size()),
                                                     CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
        CertCloseStore(roots, 0);
    }

    static void TearDownTestSuite() {
        HCERTSTORE roots = MachineRoots();
        const EncodedCertificate& root = s_root->Certificate();
        PCCERT_CONTEXT added = CertCreateCertificateContext(X509_ASN_ENCODING, root.data(),
                                                            static_cast<DWORD>(root.size()));
        PCCERT_CONTEXT found = CertFindCertificateInStore(roots, X509_ASN_ENCODING, 0,
                                                          CERT_FIND_EXISTING, added, nullptr);
        if (found != nullptr) CertDeleteCertificateFromStore(found);
        CertFreeCertificateContext(added);
        CertCloseStore(roots, 0);
        delete s_strangerIntermediate;
        delete s_stranger;
        delete s_intermediate;
        delete s_root;
    }

    static Options Server(std::vector<std::string> names) {
        Options options;
        options.dnsNames = std::move(names);
        return options;
    }

    static std::string s_intermediateName;
    static TestAuthority* s_root;
    static TestAuthority* s_intermediate;
    static TestAuthority* s_stranger;
    static TestAuthority* s_strangerIntermediate;
    const CryptoApiChainEngine m_engine;
};

std::string CryptoApiChainEngineTest::s_intermediateName;
TestAuthority* CryptoApiChainEngineTest::s_root = nullptr;
TestAuthority* CryptoApiChainEngineTest::s_intermediate = nullptr;
TestAuthority* CryptoApiChainEngineTest::s_stranger = nullptr;
TestAuthority* CryptoApiChainEngineTest::s_strangerIntermediate = nullptr;

TEST_F(CryptoApiChainEngineTest, EachEvaluationJudgesItsOwnPropertyOfAServerChain) {
    struct Case {
        const char* what;
        Options options;
        bool untrustedIssuer;
        bool presentIntermediate;
        std::string hostName;
        Verdicts expected;
    };
    Options expired = Server({"portal.test"});
    expired.validFrom = -7200;
    expired.validUntil = -3600;
    Options clientOnly = Server({"portal.test"});
    clientOnly.usage = Options::Usage::ClientAuthOnly;
    const Case cases[] = {
        {"trusted", Server({"portal.test"}), false, true, "portal.test", {}},
        {"another of its names",
         Server({"other.test", "portal.test"}),
         false,
         true,
         "portal.test",
         {}},
        {"a wildcard name", Server({"*.example.test"}), false, true, "portal.example.test", {}},
        {"no name asked for", Server({"portal.test"}), false, true, "", {}},
        {"expired", expired, false, true, "portal.test", {.timeValidity = status::Expired}},
        {"issued for another name",
         Server({"other.test"}),
         false,
         true,
         "portal.test",
         {.hostName = status::NameMismatch}},
        // A port is not part of any name a certificate carries.
        {"a name with a port",
         Server({"portal.test"}),
         false,
         true,
         "portal.test:443",
         {.hostName = status::NameMismatch}},
        {"from a root nobody trusts",
         Server({"portal.test"}),
         true,
         true,
         "portal.test",
         {.rootTrust = status::UntrustedRoot}},
        {"not for servers",
         clientOnly,
         false,
         true,
         "portal.test",
         {.structure = status::WrongUsage}},
        // The engine does not fetch the missing issuer, and a chain that stops short is unsound.
        {"its issuer not presented", Server({"portal.test"}), false, false, "portal.test",
         All(status::Chaining)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestAuthority& issuer = c.untrustedIssuer ? *s_strangerIntermediate : *s_intermediate;
        const EncodedCertificate leaf = issuer.Issue("server", c.options);
        std::vector<EncodedCertificate> presented;
        if (c.presentIntermediate) presented.push_back(issuer.Certificate());
        // A server of a private authority sends its root along.
        if (c.untrustedIssuer) presented.push_back(s_stranger->Certificate());
        const auto chain = m_engine.BuildChain(leaf, presented, c.hostName);
        ASSERT_NE(chain, nullptr);
        EXPECT_EQ(Evaluated(*chain), c.expected);
    }
}

TEST_F(CryptoApiChainEngineTest, ElementsRunFromTheServerToTheRoot) {
    const EncodedCertificate leaf = s_intermediate->Issue("server", Server({"portal.test"}));
    const auto chain = m_engine.BuildChain(leaf, {s_intermediate->Certificate()}, "portal.test");
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(chain->Length(), 3u);
    EXPECT_EQ(chain->Element(0), leaf);
    EXPECT_EQ(chain->Element(1), s_intermediate->Certificate());
    EXPECT_EQ(chain->Element(2), s_root->Certificate());
}

TEST_F(CryptoApiChainEngineTest, WhatIsNoCertificateBuildsNoChain) {
    const EncodedCertificate garbage = {0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_EQ(m_engine.BuildChain(garbage, {}, "portal.test"), nullptr);
    EXPECT_EQ(m_engine.BuildChain({}, {}, "portal.test"), nullptr);
    EXPECT_EQ(m_engine.BuildPublisherChain(garbage, {}, nullptr), nullptr);
}

TEST_F(CryptoApiChainEngineTest, PublishersFileTextsAreReadOrRefusedInTheAdministratorsWords) {
    const std::string one = PemOf({s_root->Certificate()});
    const std::string two = PemOf({s_root->Certificate(), s_intermediate->Certificate()});
    const std::string damaged =
        "-----BEGIN CERTIFICATE-----\n!!!not base64!!!\n"
        "-----END CERTIFICATE-----\n";
    const std::string notCertificate =
        "-----BEGIN CERTIFICATE-----\nAAECAwQF\n"
        "-----END CERTIFICATE-----\n";
    const std::string key = "-----BEGIN PRIVATE KEY-----\nAAECAwQF\n-----END PRIVATE KEY-----\n";
    struct Case {
        const char* what;
        std::string text;
        std::size_t count;  // 0: refused
        std::string problem;
    };
    const Case cases[] = {
        {"one certificate", one, 1, ""},
        {"two, with words around them", "issued today\n" + two + "end\n", 2, ""},
        {"a key among them is passed over", one + key + one, 2, ""},
        {"empty", "", 0, "it holds no PEM certificate (a DER file must be converted to PEM)"},
        {"DER", std::string(s_root->Certificate().begin(), s_root->Certificate().end()), 0,
         "it holds no PEM certificate (a DER file must be converted to PEM)"},
        {"only a key", key, 0, "it holds no certificate"},
        {"damaged first", damaged + one, 0,
         "certificate 1 in it is damaged or is not a certificate"},
        {"damaged second", one + damaged, 0,
         "certificate 2 in it is damaged or is not a certificate"},
        {"not a certificate inside", one + notCertificate, 0,
         "certificate 2 in it is damaged or is not a certificate"},
        {"cut off", one + one.substr(0, one.size() / 2), 0,
         "certificate 2 in it is damaged or is not a certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string problem = "left over";
        const auto anchors = m_engine.ReadAnchors(
            c.text, [] { return true; }, problem);
        if (c.count == 0) {
            EXPECT_EQ(anchors, nullptr);
        } else {
            ASSERT_NE(anchors, nullptr);
            EXPECT_EQ(anchors->Count(), c.count);
        }
        EXPECT_EQ(problem, c.problem);
    }
}

TEST_F(CryptoApiChainEngineTest, ReadingALongPublishersFileStopsWhenAsked) {
    std::string text;
    const std::string one = PemOf({s_root->Certificate()});
    for (int i = 0; i < 1000; ++i) text += one;
    std::string problem;
    const auto all = m_engine.ReadAnchors(
        text, [] { return true; }, problem);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->Count(), 1000u);
    int asked = 0;
    problem = "left over";
    const auto stopped = m_engine.ReadAnchors(
        text, [&asked] { return ++asked < 2; }, problem);
    EXPECT_EQ(stopped, nullptr);
    EXPECT_EQ(problem, "");
    EXPECT_EQ(asked, 2);
}

TEST_F(CryptoApiChainEngineTest, PublisherChainsAreJudgedForCodeSigningAgainstTheirAnchors) {
    std::string problem;
    const auto rootOnly = m_engine.ReadAnchors(PemOf({s_root->Certificate()}), {}, problem);
    const auto intermediateOnly =
        m_engine.ReadAnchors(PemOf({s_intermediate->Certificate()}), {}, problem);
    const auto stranger = m_engine.ReadAnchors(PemOf({s_stranger->Certificate()}), {}, problem);
    ASSERT_TRUE(rootOnly && intermediateOnly && stranger);

    Options signing;
    signing.usage = Options::Usage::CodeSigning;
    Options sha1 = signing;
    sha1.signatureDigest = "SHA1";
    Options md5 = signing;
    md5.signatureDigest = "MD5";
    Options rsa1024 = signing;
    rsa1024.rsaBits = 1024;
    Options unlimited = signing;
    unlimited.usage = Options::Usage::Unlimited;
    Options encipherOnly = signing;
    encipherOnly.signsDigitally = false;
    Options expired = signing;
    expired.validFrom = -7200;
    expired.validUntil = -3600;
    struct Case {
        const char* what;
        Options options;
        const TrustAnchors* anchors;
        Verdicts expected;
        std::size_t length;
    };
    const Case cases[] = {
        {"signed for code", signing, rootOnly.get(), {}, 3},
        // Any certificate of the file ends a chain, a root or not.
        {"anchored at the intermediate", signing, intermediateOnly.get(), {}, 2},
        {"by the machine's roots", signing, nullptr, {}, 3},
        {"a server's certificate",
         Server({"portal.test"}),
         rootOnly.get(),
         {.structure = status::WrongUsage},
         3},
        // The platform takes a certificate that names no usage as good for any; a publisher's
        // must say it signs code, with a key meant for signatures.
        {"no extended key usage", unlimited, rootOnly.get(), {.structure = status::WrongUsage}, 3},
        {"a key not for signatures",
         encipherOnly,
         rootOnly.get(),
         {.structure = status::WrongUsage},
         3},
        {"anchors of another root",
         signing,
         stranger.get(),
         {.rootTrust = status::UntrustedRoot},
         3},
        {"signed with SHA-1", sha1, rootOnly.get(), All(status::WeakCryptography), 3},
        {"signed with MD5", md5, rootOnly.get(), All(status::WeakCryptography), 3},
        {"an RSA key of 1024 bits", rsa1024, rootOnly.get(), All(status::WeakCryptography), 3},
        {"expired", expired, rootOnly.get(), {.timeValidity = status::Expired}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const EncodedCertificate signer = s_intermediate->Issue("publisher", c.options);
        const auto chain =
            m_engine.BuildPublisherChain(signer, {s_intermediate->Certificate()}, c.anchors);
        ASSERT_NE(chain, nullptr);
        EXPECT_EQ(Evaluated(*chain), c.expected);
        EXPECT_EQ(chain->Length(), c.length);
    }
}

// Answers every request with one revocation list and counts the requests; on loopback only.
class CrlServer {
public:
    CrlServer() {
        WSADATA data;
        EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        m_listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof(address);
        EXPECT_EQ(bind(m_listener, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        EXPECT_EQ(listen(m_listener, 4), 0);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~CrlServer() {
        closesocket(m_listener);
        m_thread.join();
        WSACleanup();
    }

    std::string Url(const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/" + name + ".crl";
    }
    void Publish(std::vector<unsigned char> crl) {
        const std::lock_guard lock(m_lock);
        m_crl = std::move(crl);
    }
    int Requests() const { return m_requests.load(); }

private:
    void Serve() {
        for (;;) {
            const SOCKET connection = accept(m_listener, nullptr, nullptr);
            if (connection == INVALID_SOCKET) return;
            std::string request;
            char buffer[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const int received = recv(connection, buffer, sizeof(buffer), 0);
                if (received <= 0) break;
                request.append(buffer, static_cast<std::size_t>(received));
            }
            ++m_requests;
            std::string answer;
            {
                const std::lock_guard lock(m_lock);
                answer =
                    "HTTP/1.1 200 OK\r\nContent-Type: application/pkix-crl\r\n"
                    "Content-Length: " +
                    std::to_string(m_crl.size()) + "\r\nConnection: close\r\n\r\n" +
                    std::string(m_crl.begin(), m_crl.end());
            }
            send(connection, answer.data(), static_cast<int>(answer.size()), 0);
            shutdown(connection, SD_SEND);
            closesocket(connection);
        }
    }

    SOCKET m_listener = INVALID_SOCKET;
    unsigned short m_port = 0;
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<unsigned char> m_crl;
    std::atomic<int> m_requests{0};
};

TEST_F(CryptoApiChainEngineTest, ARevocationListFetchedOnceIsWhatLaterChainsRead) {
    CrlServer server;
    Options options = Server({"portal.test"});
    options.crlDistributionPoint = server.Url("revoked-" + RunTag());
    const EncodedCertificate leaf = s_intermediate->Issue("server", options);
    server.Publish(s_intermediate->IssueCrl({leaf}));
    const auto before = m_engine.BuildChain(leaf, {s_intermediate->Certificate()}, "portal.test");
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(before->CachedRevocation(0), status::RevocationOffline);
    EXPECT_EQ(server.Requests(), 0);

    const std::atomic<bool> stop{false};
    m_engine.RefreshRevocation(leaf, s_intermediate->Certificate(), &stop);
    EXPECT_EQ(server.Requests(), 1);
    const auto after = m_engine.BuildChain(leaf, {s_intermediate->Certificate()}, "portal.test");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->CachedRevocation(0), status::Revoked);
    // The root vouches for itself.
    EXPECT_EQ(after->CachedRevocation(2), status::Ok);
}

TEST_F(CryptoApiChainEngineTest, AListItsIssuerDidNotSignCountsForNothing) {
    CrlServer server;
    Options options = Server({"portal.test"});
    options.crlDistributionPoint = server.Url("forged-" + RunTag());
    const EncodedCertificate leaf = s_intermediate->Issue("server", options);
    const auto impostor = MakeTestRoot(s_intermediateName);
    server.Publish(impostor->IssueCrl({leaf}));
    m_engine.RefreshRevocation(leaf, s_intermediate->Certificate(), nullptr);
    EXPECT_EQ(server.Requests(), 1);
    const auto chain = m_engine.BuildChain(leaf, {s_intermediate->Certificate()}, "portal.test");
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->CachedRevocation(0), status::RevocationOffline);
}

TEST_F(CryptoApiChainEngineTest, ARefreshStoppedBeforeItsFetchFetchesNothing) {
    CrlServer server;
    Options options = Server({"portal.test"});
    options.crlDistributionPoint = server.Url("stopped-" + RunTag());
    const EncodedCertificate leaf = s_intermediate->Issue("server", options);
    server.Publish(s_intermediate->IssueCrl({leaf}));
    const std::atomic<bool> stop{true};
    m_engine.RefreshRevocation(leaf, s_intermediate->Certificate(), &stop);
    EXPECT_EQ(server.Requests(), 0);
}

// Wine answers these cases unlike Windows, so the rules are held to the values Windows reports.
TEST(CryptoApiVerdicts, PolicyAnswersOfWindowsBecomeTheEnginesCodes) {
    struct Case {
        const char* what;
        std::uint32_t policyError;  // CERT_CHAIN_POLICY_STATUS.dwError
        std::uint32_t trustErrors;  // CERT_CHAIN_CONTEXT.TrustStatus.dwErrorStatus
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"trusted", 0, 0, status::Ok},
        {"expired, time judged", 0x800B0101, CERT_TRUST_IS_NOT_TIME_VALID, status::Expired},
        {"expired, time ignored", 0, CERT_TRUST_IS_NOT_TIME_VALID, status::Ok},
        {"untrusted root, trust judged", 0x800B0109, CERT_TRUST_IS_UNTRUSTED_ROOT,
         status::UntrustedRoot},
        {"untrusted root, unknown CA allowed", 0, CERT_TRUST_IS_UNTRUSTED_ROOT, status::Ok},
        {"test root", 0x800B010D, CERT_TRUST_IS_UNTRUSTED_ROOT, status::UntrustedTestRoot},
        {"not for servers", 0x800B0110, CERT_TRUST_IS_NOT_VALID_FOR_USAGE, status::WrongUsage},
        {"usage ignored", 0, CERT_TRUST_IS_NOT_VALID_FOR_USAGE, status::Ok},
        {"another name", 0x800B010F, 0, status::NameMismatch},
        // Windows matches an address against the certificate's IP entries; Wine never does.
        {"an address among the IP entries", 0, 0, status::Ok},
        {"revoked, revocation ignored", 0, CERT_TRUST_IS_REVOKED, status::Ok},
        {"partial chain, Windows", 0x800B010A, CERT_TRUST_IS_PARTIAL_CHAIN, status::Chaining},
        // Wine passes a chain that stops short when unknown authorities are allowed.
        {"partial chain, unknown CA allowed", 0, CERT_TRUST_IS_PARTIAL_CHAIN, status::Chaining},
        {"bad signature", 0x80096004, CERT_TRUST_IS_NOT_SIGNATURE_VALID, status::BadSignature},
        {"bad signature, not reported", 0, CERT_TRUST_IS_NOT_SIGNATURE_VALID, status::BadSignature},
        {"issuer may not issue", 0x80096019, CERT_TRUST_INVALID_BASIC_CONSTRAINTS,
         status::BasicConstraints},
        {"issuer may not issue, not reported", 0,
         CERT_TRUST_INVALID_BASIC_CONSTRAINTS | CERT_TRUST_IS_NOT_TIME_VALID,
         status::BasicConstraints},
        {"policy constraints", 0x800B0113, CERT_TRUST_INVALID_POLICY_CONSTRAINTS,
         status::InvalidPolicy},
        {"name constraints, not reported", 0, CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT,
         status::InvalidPolicy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PolicyVerdict(c.policyError, c.trustErrors), c.expected);
    }
}

// Wine reads revocation only from the URL cache and keeps a verdict once given; Windows answers
// these codes for the same cases.
TEST(CryptoApiVerdicts, RevocationAnswersOfWindowsBecomeTheEnginesCodes) {
    struct Case {
        const char* what;
        bool verified;
        std::uint32_t statusError;  // CERT_REVOCATION_STATUS.dwError
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"listed as good", true, 0, status::Ok},
        {"listed as revoked", false, 0x80092010, status::Revoked},
        {"revoked, the chain's code", false, 0x800B010C, status::Revoked},
        {"nothing cached", false, 0x80092013, status::RevocationOffline},
        {"no distribution point", false, 0x80092012, status::RevocationOffline},
        {"failed without a reason", false, 0, status::RevocationOffline},
        {"a list that does not verify", false, 0x80096004, 0x80096004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RevocationVerdict(c.verified, c.statusError), c.expected);
    }
}

}  // namespace
