#include <sched.h>
#include <sys/mount.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "engine/page_messages.h"
#include "engine/setup_engine.h"
#include "install/downloader.h"
#include "support/crl_cache.h"
#include "support/dev_portal.h"
#include "support/eventually.h"
#include "support/portal_fixture.h"
#include "support/recording_target.h"
#include "support/sandbox.h"

namespace fs = boost::filesystem;

namespace {

struct HostCase {
    const char* url;
    const char* host;

    friend std::ostream& operator<<(std::ostream& out, const HostCase& row) { return out << row.url; }
};

class DownloadHostName : public ::testing::TestWithParam<HostCase> {};

TEST_P(DownloadHostName, IsTakenFromTheWholeUrl) {
    EXPECT_EQ(platform::HttpsClient::HostName(GetParam().url), GetParam().host);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, DownloadHostName,
    ::testing::Values(HostCase{"https://portal.example/files/host.msi", "portal.example"},
                      HostCase{"https://127.0.0.5:8443/files/host.msi?x=1#top", "127.0.0.5"},
                      HostCase{"http://portal.example/host.msi", "portal.example"},
                      HostCase{"https://portal.example", "portal.example"},
                      // Schemes are case-insensitive, for the transfer as for the name.
                      HostCase{"HTTPS://portal.example/host.msi", "portal.example"},
                      HostCase{"hTtPs://Portal.Example/host.msi", "Portal.Example"},
                      HostCase{"https://user:secret@portal.example/host.msi", "portal.example"},
                      HostCase{"https://[::1]:8443/host.msi", "::1"},
                      // Named whatever the scheme; the transfer refuses all but https itself.
                      HostCase{"ftp://portal.example/host.msi", "portal.example"},
                      // No URL the transfer could fetch, so no name.
                      HostCase{"https://portal.example/host msi", ""},
                      HostCase{"https://:443/host.msi", ""},
                      HostCase{"", ""}));

std::string RandomBytes(std::size_t size) {
    std::mt19937 generator(42);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

class Download : public PortalFixture {
protected:
    void SetUp() override {
        portal = std::make_unique<DevPortal>(pki);
        body = RandomBytes(3 * 1024 * 1024 + 17);
        std::ofstream(portal->FilesFolder() / "host.msi", std::ios::binary) << body;
    }

    std::int32_t Fetch(const std::string& url) {
        Downloader downloader(url, target.string(), &engine, &TransferProgress, chains);
        return downloader.Download();
    }

    std::vector<platform::PageMessage> Bar() const {
        std::vector<platform::PageMessage> bar;
        for (auto& message : page->Messages()) {
            if (message.id != WM_SETUP_TEXT) bar.push_back(message);
        }
        return bar;
    }

    std::string body;
    fs::path target = sandbox.Root() / "msi";
};

TEST_F(Download, WritesTheBodyByteForByteAndReportsItsLength) {
    ASSERT_EQ(Fetch(portal->Url("/files/host.msi")), CURLE_OK);

    EXPECT_EQ(ReadFile(target), body);
    const auto bar = Bar();
    ASSERT_FALSE(bar.empty());
    EXPECT_EQ(bar.back().id, WM_SETUP_TRANSFER);
    EXPECT_EQ(bar.back().wParam, body.size());
    EXPECT_EQ(bar.back().lParam, static_cast<std::int32_t>(body.size()));
    for (const auto& message : bar) EXPECT_NE(message.id, WM_SETUP_MARQUEE);
    EXPECT_EQ(sandbox.LogLines(), std::vector<std::string>{});
}

// Mounts that this thread makes from now on are its own, and end with the test's process.
void UseOwnMounts() {
    ASSERT_EQ(unshare(CLONE_NEWNS), 0);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
}

// A machine without the distribution's CA bundle, whose trust store names the portal's root
// (SSL_CERT_FILE here): the transfer trusts what the certificate check trusts and needs no bundle
// of the transfer library's own.
TEST_F(Download, NeedsNoCaBundleBesidesTheTrustStore) {
    ASSERT_NO_FATAL_FAILURE(UseOwnMounts());
    ASSERT_EQ(mount("tmpfs", "/etc/ssl/certs", "tmpfs", 0, nullptr), 0);
    ASSERT_TRUE(fs::is_empty("/etc/ssl/certs"));

    ASSERT_EQ(Fetch(portal->Url("/files/host.msi")), CURLE_OK);

    EXPECT_EQ(ReadFile(target), body);
    EXPECT_EQ(sandbox.LogLines(), std::vector<std::string>{});
}

TEST_F(Download, ChunkedBodySwitchesToMarqueeBeforeItArrives) {
    portal->SetFaults({.files = {"chunked"}});

    ASSERT_EQ(Fetch(portal->Url("/files/host.msi")), CURLE_OK);

    EXPECT_EQ(ReadFile(target), body);
    const auto bar = Bar();
    std::size_t marquees = 0;
    bool bodyStarted = false;
    for (const auto& message : bar) {
        if (message.id == WM_SETUP_MARQUEE) {
            EXPECT_FALSE(bodyStarted) << "marquee after the body began";
            EXPECT_EQ(message.wParam, 1u);
            ++marquees;
        }
        if (message.id == WM_SETUP_TRANSFER && message.wParam > 0) bodyStarted = true;
    }
    EXPECT_EQ(marquees, 1u);
}

TEST_F(Download, RedirectIsFollowedAndOnlyChunkedResponsesSwitchToMarquee) {
    portal->SetFaults({.files = {"chunked", "redirect"}});

    ASSERT_EQ(Fetch(portal->Url("/files/host.msi")), CURLE_OK);

    EXPECT_EQ(ReadFile(target), body);
    std::size_t marquees = 0;
    for (const auto& message : Bar()) marquees += message.id == WM_SETUP_MARQUEE ? 1 : 0;
    // The redirect itself was not chunked; only the response that carried the body was.
    EXPECT_EQ(marquees, 1u);
    ASSERT_EQ(portal->Requests().size(), 2u);
    EXPECT_EQ(portal->Requests()[1].Target(), "/files/host.msi?redirected=1");
}

struct FailureCase {
    const char* name;
    const char* path;
    PortalFaults faults;
    bool plainHttp;
    CURLcode result;

    friend std::ostream& operator<<(std::ostream& out, const FailureCase& row) { return out << row.name; }
};

class DownloadFailure : public Download, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DownloadFailure, EndsWithTheTransferCodeAndItsLine) {
    const auto& row = GetParam();
    portal->SetFaults(row.faults);
    std::string url = portal->Url(row.path);
    if (row.plainHttp) url.erase(4, 1);

    EXPECT_EQ(Fetch(url), row.result);

    EXPECT_EQ(sandbox.LogLines(),
              std::vector<std::string>{"Download() CURL error:" + std::string(curl_easy_strerror(row.result))});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DownloadFailure,
    ::testing::Values(FailureCase{"http_url", "/files/host.msi", {}, true, CURLE_UNSUPPORTED_PROTOCOL},
                      FailureCase{"redirect_to_http", "/files/host.msi", {.files = {"redirect_http"}}, false,
                                  CURLE_UNSUPPORTED_PROTOCOL},
                      FailureCase{"not_found", "/files/none.msi", {}, false, CURLE_HTTP_RETURNED_ERROR},
                      FailureCase{"html_404", "/files/host.msi", {.files = {"html_404"}}, false,
                                  CURLE_HTTP_RETURNED_ERROR}));

// The check judges the server also when the URL spells its scheme in capitals.
TEST_F(Download, RevokedServerIsRefusedWhateverTheSchemesCase) {
    Cache(pki.IssueCrl("leaves.crl", CrlIssuer::Intermediate, {portal->Certificate().serial}),
          CachedCrlOf(sandbox, pki.Folder() / "intermediate.pem"));
    std::string url = portal->Url("/files/host.msi");
    url.replace(0, 5, "HTTPS");

    EXPECT_EQ(Fetch(url), CURLE_PEER_FAILED_VERIFICATION);

    const auto lines = sandbox.LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "SSL_Cert_Verify_Callback chain_error:0 root_trusted:1 time_valid:1 name_valid:1 "
                             "revoked:1 revocation_error:0");
    EXPECT_TRUE(portal->Requests().empty());
}

TEST_F(Download, UrlWithoutAHostIsNotFetched) {
    EXPECT_EQ(Fetch("https://:443/files/host.msi"), CURLE_URL_MALFORMAT);

    EXPECT_EQ(sandbox.LogLines(),
              std::vector<std::string>{"Download() CURL error:" + std::string(curl_easy_strerror(CURLE_URL_MALFORMAT))});
    EXPECT_TRUE(portal->Requests().empty());
}

TEST_F(Download, NotFoundLeavesAnEmptyFile) {
    EXPECT_EQ(Fetch(portal->Url("/files/none.msi")), CURLE_HTTP_RETURNED_ERROR);
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(Download, TargetThatCannotBeOpenedFailsAtTheFirstData) {
    target = sandbox.Root() / "missing-folder" / "msi";
    EXPECT_EQ(Fetch(portal->Url("/files/host.msi")), CURLE_WRITE_ERROR);
}

// The body is three times what the file system holds.
TEST_F(Download, AFullFileSystemFailsTheTransfer) {
    ASSERT_NO_FATAL_FAILURE(UseOwnMounts());
    const fs::path small = sandbox.Root() / "small";
    fs::create_directories(small);
    ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m"), 0);
    target = small / "msi";

    EXPECT_EQ(Fetch(portal->Url("/files/host.msi")), CURLE_WRITE_ERROR);

    EXPECT_EQ(sandbox.LogLines(),
              std::vector<std::string>{"Download() CURL error:" + std::string(curl_easy_strerror(CURLE_WRITE_ERROR))});
    ASSERT_EQ(umount(small.c_str()), 0);
}

TEST_F(Download, CancelEndsAStalledTransfer) {
    portal->SetFaults({.files = {"stall"}});
    auto download = std::async(std::launch::async, [&] { return Fetch(portal->Url("/files/host.msi")); });
    ASSERT_TRUE(Eventually([&] { return portal->Requests().size() == 1; }))
        << "the transfer never began";

    engine.Cancel();

    // The stalled answer never comes and the transfer has no time limit, so only the cancel can end
    // it; the bound is there so that a cancel that does not work fails instead of hanging.
    if (download.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        portal->Stop();
        FAIL() << "the cancel did not end the transfer";
    }
    EXPECT_EQ(download.get(), CURLE_ABORTED_BY_CALLBACK);
}

}  // namespace
