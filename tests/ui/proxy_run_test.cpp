// Guest runs of the real utility in an environment that names an HTTP proxy: a tinyproxy of the
// test's own between the utility and a development portal, both on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include "child_process.h"
#include "install/upgrade_codes.h"
#include "support/crl_cache.h"
#include "support/dev_portal.h"
#include "support/proxy_server.h"
#include "support/sandbox.h"
#include "support/side_packages.h"

using namespace install;

namespace fs = boost::filesystem;

namespace {

// Every name under which the transfer library finds a proxy, or an exception to one, for HTTPS.
const char* const kProxyVariables[] = {"https_proxy", "HTTPS_PROXY", "all_proxy",
                                       "ALL_PROXY",   "no_proxy",    "NO_PROXY"};

// Takes the proxy variables of the test's own environment away while it lives, so that a run
// goes only where the test's own variables send it.
class WithoutProxyVariables {
public:
    WithoutProxyVariables() {
        for (const char* name : kProxyVariables) {
            if (const char* value = std::getenv(name)) m_previous[name] = value;
            ::unsetenv(name);
        }
    }
    ~WithoutProxyVariables() {
        for (const auto& [name, value] : m_previous) ::setenv(name.c_str(), value.c_str(), 1);
    }

    WithoutProxyVariables(const WithoutProxyVariables&) = delete;
    WithoutProxyVariables& operator=(const WithoutProxyVariables&) = delete;

private:
    std::map<std::string, std::string> m_previous;
};

// A loopback port that refuses every connection: bound, so nothing else takes it while the test
// runs, but never listening.
class RefusingPort {
public:
    RefusingPort() : m_socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(m_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length), 0);
        m_port = ntohs(address.sin_port);
    }
    ~RefusingPort() { ::close(m_socket); }

    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    const int m_socket;
    std::uint16_t m_port = 0;
};

class ProxyRun : public ::testing::Test {
protected:
    ProxyRun() { sandbox.UseOwnHome(); }

    void StartPortal(const DevPortalOptions& options = {}) {
        portal = std::make_unique<DevPortal>(pki, PortalData{}, options);
        WriteSidePackage({"guest", "qgstw32.exe", "#!/bin/sh\necho \"$@\"\n", InstallFolder()},
                         sandbox.Root(), portal->FilesFolder(), publisher);
    }

    // A run of the utility under the guest's setup file name, with environment added to the test's.
    ChildResult RunGuest(const std::vector<std::string>& environment) const {
        const fs::path program = sandbox.Root() / "bin" / ("guest," + portal->Address() + ".exe");
        fs::create_directories(program.parent_path());
        // Copied once: rewriting a program that has only just ended can still find it busy.
        if (!fs::exists(program)) fs::copy_file(QUARN_SETUP_PATH, program);
        return RunChild(program.string(), {.input = "yes\n", .environment = environment});
    }

    // The run's log, with the working folder's random name replaced, so that two runs compare.
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines = sandbox.LogLines();
        const std::regex folder("(Creating temporary folder: .*/)[0-9a-f]{4}(-[0-9a-f]{4}){3}/");
        // Two runs compared line by line may start in different seconds.
        const std::regex started(", started [0-9T:-]+Z$");
        for (std::string& line : lines) {
            line = std::regex_replace(line, folder, "$1WORK/");
            line = std::regex_replace(line, started, ", started TIME");
        }
        return lines;
    }

    // What the proxy logs for a tunnel to the portal.
    std::string TunnelToPortal() const { return "CONNECT " + portal->Address() + ":443 HTTP/1.1"; }

    fs::path InstallFolder() const { return sandbox.Machine() / "opt/quarn/guest"; }

    WithoutProxyVariables withoutProxyVariables;
    Sandbox sandbox;
    TestPki pki{sandbox.Root() / "pki"};
    TestPublisher publisher{pki};
    ProxyServer proxy{sandbox.Root() / "proxy"};
    std::unique_ptr<DevPortal> portal;
};

// The last count lines, or all of them when there are fewer.
std::vector<std::string> Tail(const std::vector<std::string>& lines, std::size_t count) {
    return {lines.end() - static_cast<std::ptrdiff_t>(std::min(count, lines.size())), lines.end()};
}

// How a run that the transfer library stopped with code ends its log, from its configuration step
// on.
std::vector<std::string> ConfigurationFailure(CURLcode code,
                                              std::vector<std::string> findings = {}) {
    std::vector<std::string> lines = {"Getting configuration..."};
    lines.insert(lines.end(), findings.begin(), findings.end());
    lines.insert(lines.end(), {"GetCloudInfo() CURL error:" + std::string(curl_easy_strerror(code)),
                               "GetCloudInfo: " + std::to_string(code), "Failed", "Clean up ..."});
    return lines;
}

struct Route {
    const char* name;
    // Added to the run's environment; "{proxy}" stands for the proxy's URL, "{portal}" for the
    // portal's address.
    std::vector<std::string> environment;
    bool throughProxy;

    friend std::ostream& operator<<(std::ostream& out, const Route& row) { return out << row.name; }
};

class ProxyRoute : public ProxyRun, public ::testing::WithParamInterface<Route> {
protected:
    std::vector<std::string> Environment() const {
        std::vector<std::string> environment = GetParam().environment;
        for (std::string& entry : environment) {
            entry = std::regex_replace(entry, std::regex("\\{proxy\\}"), proxy.Url());
            entry = std::regex_replace(entry, std::regex("\\{portal\\}"), portal->Address());
        }
        return environment;
    }
};

TEST_P(ProxyRoute, InstallsWithEveryRequestOnTheRouteTheEnvironmentNames) {
    StartPortal();

    const ChildResult result = RunGuest(Environment());

    ASSERT_EQ(result.exitCode, 0) << result.output << ::testing::PrintToString(LogLines());
    EXPECT_TRUE(Installed(GuestUpgradeCodes[0]));
    const std::size_t requests = portal->Requests().size();
    ASSERT_GT(requests, 0u);
    // Every transfer has a connection of its own, so a tunnel of its own.
    EXPECT_EQ(proxy.Requests(),
              std::vector<std::string>(GetParam().throughProxy ? requests : 0, TunnelToPortal()))
        << proxy.LogText();
}

INSTANTIATE_TEST_SUITE_P(
    Environments, ProxyRoute,
    ::testing::Values(
        Route{"https_proxy", {"https_proxy={proxy}"}, true},
        Route{"HTTPS_PROXY", {"HTTPS_PROXY={proxy}"}, true},
        Route{"no_proxy_names_the_portal", {"https_proxy={proxy}", "no_proxy={portal}"}, false},
        Route{"NO_PROXY_names_the_portal", {"https_proxy={proxy}", "NO_PROXY={portal}"}, false},
        Route{"no_proxy_lists_the_portal_among_others",
              {"https_proxy={proxy}", "no_proxy=localhost,portal.invalid,{portal}"},
              false}));

enum class Fault { RevokedLeaf, UntrustedRoot, NamesOnlyTheProxy };

struct Rejection {
    const char* name;
    Fault fault;
    const char* findings;

    friend std::ostream& operator<<(std::ostream& out, const Rejection& row) {
        return out << row.name;
    }
};

class ProxyCertificate : public ProxyRun, public ::testing::WithParamInterface<Rejection> {
protected:
    void StartRejectedPortal() {
        switch (GetParam().fault) {
            case Fault::RevokedLeaf:
                StartPortal();
                Cache(pki.IssueCrl("leaves.crl", CrlIssuer::Intermediate,
                                   {portal->Certificate().serial}),
                      CachedCrlOf(sandbox, pki.Folder() / "intermediate.pem"));
                break;
            case Fault::UntrustedRoot:
                StartPortal({.leaf = {.issuer = LeafOptions::Issuer::UntrustedRoot}});
                break;
            case Fault::NamesOnlyTheProxy:
                StartPortal(
                    {.leaf = {.ipAddresses = {proxy.Address()}}, .leafNamesPortalAddress = false});
                break;
        }
    }
};

TEST_P(ProxyCertificate, IsThePortalsOwnAndFailsTheConfigurationStepAsWithoutTheProxy) {
    StartRejectedPortal();
    const ChildResult direct = RunGuest({});
    const std::vector<std::string> directLines = LogLines();
    ASSERT_TRUE(proxy.Requests().empty()) << proxy.LogText();

    const ChildResult proxied = RunGuest({"https_proxy=" + proxy.Url()});

    EXPECT_EQ(direct.exitCode, 1) << direct.output;
    EXPECT_EQ(proxied.exitCode, 1) << proxied.output;
    EXPECT_EQ(LogLines(), directLines);
    const auto expected =
        ConfigurationFailure(CURLE_PEER_FAILED_VERIFICATION,
                             {std::string("SSL_Cert_Verify_Callback ") + GetParam().findings,
                              "SSL_Cert_Verify_Callback bCertVerifiedSuccess:0"});
    EXPECT_EQ(Tail(directLines, expected.size()), expected);
    // The handshake that failed went through the tunnel: the judge saw the portal's certificate.
    EXPECT_EQ(proxy.Requests(), std::vector<std::string>{TunnelToPortal()}) << proxy.LogText();
    EXPECT_TRUE(portal->Requests().empty());
    EXPECT_FALSE(Installed(GuestUpgradeCodes[0]));
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, ProxyCertificate,
    ::testing::Values(
        Rejection{
            "revoked_leaf", Fault::RevokedLeaf,
            "chain_error:0 root_trusted:1 time_valid:1 name_valid:1 revoked:1 revocation_error:0"},
        Rejection{
            "untrusted_root", Fault::UntrustedRoot,
            "chain_error:0 root_trusted:0 time_valid:1 name_valid:1 revoked:0 revocation_error:0"},
        // The name to carry is the portal's, whichever host the connection was made to.
        Rejection{"names_only_the_proxy", Fault::NamesOnlyTheProxy,
                  "chain_error:0 root_trusted:1 time_valid:1 name_valid:0 revoked:0 "
                  "revocation_error:0"}));

TEST_F(ProxyRun, ProxyThatIsNotThereFailsTheConfigurationStepAndInstallsNothing) {
    StartPortal();
    const RefusingPort nothingThere;

    const ChildResult result = RunGuest({"https_proxy=" + nothingThere.Url()});

    EXPECT_EQ(result.exitCode, 1) << result.output;
    const auto expected = ConfigurationFailure(CURLE_COULDNT_CONNECT);
    EXPECT_EQ(Tail(LogLines(), expected.size()), expected);
    EXPECT_TRUE(portal->Requests().empty());
    EXPECT_FALSE(Installed(GuestUpgradeCodes[0]));
    EXPECT_FALSE(fs::exists(InstallFolder()));
    EXPECT_TRUE(fs::is_empty(sandbox.Temp()));
}

}  // namespace
