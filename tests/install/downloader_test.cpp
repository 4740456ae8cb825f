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

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include "engine/page_messages.h"
#include "engine/transfer_progress.h"
#include "install/downloader.h"
#include "support/crl_cache.h"
#include "support/dev_portal.h"
#include "support/eventually.h"
#include "support/logged_run.h"
#include "support/portal_fixture.h"
#include "support/recording_target.h"
#include "support/sandbox.h"

using namespace engine;
using namespace install;

namespace fs = boost::filesystem;

namespace {

struct HostCase {
    const char* url;
    const char* host;

    friend std::ostream& operator<<(std::ostream& out, const HostCase& row) {
        return out << row.url;
    }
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
                      HostCase{"https://:443/host.msi", ""}, HostCase{"", ""}));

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
        Downloader downloader(url, target.string(), run.transferProgress, chains);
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

    friend std::ostream& operator<<(std::ostream& out, const FailureCase& row) {
        return out << row.name;
    }
};

class DownloadFailure : public Download, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DownloadFailure, EndsWithTheTransferCodeAndItsLine) {
    const auto& row = GetParam();
    portal->SetFaults(row.faults);
    std::string url = portal->Url(row.path);
    if (row.plainHttp) url.erase(4, 1);

    EXPECT_EQ(Fetch(url), row.result);

    EXPECT_EQ(sandbox.LogLines(),
              std::vector<std::string>{"Download() CURL error:" +
                                       std::string(curl_easy_strerror(row.result))});
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DownloadFailure,
    ::testing::Values(
        FailureCase{"http_url", "/files/host.msi", {}, true, CURLE_UNSUPPORTED_PROTOCOL},
        FailureCase{"redirect_to_http",
                    "/files/host.msi",
                    {.files = {"redirect_http"}},
                    false,
                    CURLE_UNSUPPORTED_PROTOCOL},
        FailureCase{"not_found", "/files/none.msi", {}, false, CURLE_HTTP_RETURNED_ERROR},
        FailureCase{"html_404",
                    "/files/host.msi",
                    {.files = {"html_404"}},
                    false,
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
    EXPECT_EQ(lines.front(),
              "SSL_Cert_Verify_Callback chain_error:0 root_trusted:1 time_valid:1 name_valid:1 "
              "revoked:1 revocation_error:0");
    EXPECT_TRUE(portal->Requests().empty());
}

TEST_F(Download, UrlWithoutAHostIsNotFetched) {
    EXPECT_EQ(Fetch("https://:443/files/host.msi"), CURLE_URL_MALFORMAT);

    EXPECT_EQ(sandbox.LogLines(),
              std::vector<std::string>{"Download() CURL error:" +
                                       std::string(curl_easy_strerror(CURLE_URL_MALFORMAT))});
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
              std::vector<std::string>{"Download() CURL error:" +
                                       std::string(curl_easy_strerror(CURLE_WRITE_ERROR))});
    ASSERT_EQ(umount(small.c_str()), 0);
}

TEST_F(Download, CancelEndsAStalledTransfer) {
    portal->SetFaults({.files = {"stall"}});
    auto download =
        std::async(std::launch::async, [&] { return Fetch(portal->Url("/files/host.msi")); });
    ASSERT_TRUE(Eventually([&] { return portal->Requests().size() == 1; }))
        << "the transfer never began";

    run.stop = true;

    // The stalled answer never comes and the transfer has no time limit, so only the cancel can end
    // it; the bound is there so that a cancel that does not work fails instead of hanging.
    if (download.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        portal->Stop();
        FAIL() << "the cancel did not end the transfer";
    }
    EXPECT_EQ(download.get(), CURLE_ABORTED_BY_CALLBACK);
}

// Waits short enough for a test; the schedule itself shows in the log lines.
constexpr DownloadResumption kQuickResumption{5, std::chrono::milliseconds(10),
                                              std::chrono::milliseconds(40)};

struct DropCase {
    const char* name;
    PortalFaults faults;
    std::size_t requests;          // the portal sees, the first one included
    bool restAsked;                // the second request asks for the rest of the file
    std::vector<std::string> log;  // the lines, in this order; a '*' stands for any text

    friend std::ostream& operator<<(std::ostream& out, const DropCase& row) {
        return out << row.name;
    }
};

class DownloadDrop : public Download, public ::testing::WithParamInterface<DropCase> {
protected:
    std::int32_t FetchResuming(const std::string& url,
                               DownloadResumption resumption = kQuickResumption) {
        Downloader downloader(url, target.string(), run.transferProgress, chains, 0, resumption);
        return downloader.Download();
    }
};

bool Matches(const std::string& line, const std::string& pattern) {
    const std::size_t star = pattern.find('*');
    if (star == std::string::npos) return line == pattern;
    return line.size() >= pattern.size() - 1 && line.starts_with(pattern.substr(0, star)) &&
           line.ends_with(pattern.substr(star + 1));
}

constexpr std::uint64_t kDropAt = 1024 * 1024;

// The file ends up as the server's, byte for byte, whichever way the server lets the download go
// on; the page's bar ends at the whole file.
TEST_P(DownloadDrop, EndsWithTheWholeFile) {
    const auto& row = GetParam();
    portal->SetFaults(row.faults);

    ASSERT_EQ(FetchResuming(portal->Url("/files/host.msi")), CURLE_OK)
        << ::testing::PrintToString(sandbox.LogLines());

    EXPECT_TRUE(ReadFile(target) == body) << "the file differs from the server's";
    const auto requests = portal->Requests();
    ASSERT_EQ(requests.size(), row.requests) << portal->LogText();
    EXPECT_FALSE(requests[0].Header("Range"));
    EXPECT_EQ(requests[1].Header("Range"),
              row.restAsked ? std::optional<std::string>("bytes=" + std::to_string(kDropAt) + "-")
                            : std::nullopt);
    EXPECT_EQ(requests[1].Header("If-Range").has_value(), row.restAsked);
    const auto lines = sandbox.LogLines();
    ASSERT_EQ(lines.size(), row.log.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(Matches(lines[i], row.log[i])) << lines[i];
    const auto bar = Bar();
    ASSERT_FALSE(bar.empty());
    EXPECT_EQ(bar.back().wParam, body.size());
    EXPECT_EQ(bar.back().lParam, static_cast<std::int32_t>(body.size()));
}

const std::string kSize = std::to_string(3 * 1024 * 1024 + 17);
// A connection that brought data is taken up again at once.
const std::string kStopped = "Download() stopped after " + std::to_string(kDropAt) + " of " +
                             kSize + " bytes (*); trying again now (1 of 5)";
const std::string kResumed =
    "Download() resumed at byte " + std::to_string(kDropAt) + " of " + kSize;

INSTANTIATE_TEST_SUITE_P(
    Servers, DownloadDrop,
    ::testing::Values(
        DropCase{
            "one_drop", {.filesDropAfter = PortalDrop{kDropAt, 1}}, 2, true, {kStopped, kResumed}},
        DropCase{"two_drops",
                 {.filesDropAfter = PortalDrop{kDropAt, 2}},
                 3,
                 true,
                 {kStopped, kResumed,
                  "Download() stopped after " + std::to_string(2 * kDropAt) + " of " + kSize +
                      " bytes (*); trying again now (2 of 5)",
                  "Download() resumed at byte " + std::to_string(2 * kDropAt) + " of " + kSize}},
        // Answers the request for the rest with the whole file: written over what was there.
        DropCase{"server_without_ranges",
                 {.files = {"no_ranges"}, .filesDropAfter = PortalDrop{kDropAt, 1}},
                 2,
                 true,
                 {kStopped,
                  "Download() the server sent the whole file again (it does not send parts); "
                  "starting over"}},
        // Sends a part, but of a file that changed meanwhile: the part is refused, the file fetched
        // anew.
        DropCase{"validator_changes",
                 {.files = {"new_validator"}, .filesDropAfter = PortalDrop{kDropAt, 1}},
                 3,
                 true,
                 {kStopped,
                  "Download() the server's part does not continue the file (it changed on the "
                  "server); starting over",
                  "Download() stopped after 0 bytes (Requested range was not delivered by the "
                  "server); trying again in "
                  "10 ms (2 of 5)"}},
        // Nothing tells whether the file is still the same, so the rest is never asked for.
        DropCase{"server_without_validators",
                 {.files = {"no_validators"}, .filesDropAfter = PortalDrop{kDropAt, 1}},
                 2,
                 false,
                 {kStopped,
                  "Download() the server names no version of the file (ETag or Last-Modified), so "
                  "the rest cannot be "
                  "asked for; starting over"}}));

// Connections cut before any of the body came: each try brings nothing, so each waits longer.
TEST_F(DownloadDrop, WaitsLongerEachTimeNothingComesAndGivesUpPastItsBound) {
    portal->SetFaults({.filesDropAfter = PortalDrop{0, 6}});

    const std::int32_t result = FetchResuming(portal->Url("/files/host.msi"));

    EXPECT_TRUE(result == CURLE_PARTIAL_FILE || result == CURLE_RECV_ERROR) << result;
    EXPECT_EQ(portal->Requests().size(), 6u);
    const auto lines = sandbox.LogLines();
    std::vector<std::string> waits;
    for (const auto& line : lines) {
        if (const auto at = line.find("; trying again in "); at != std::string::npos)
            waits.push_back(line.substr(at + 2));
    }
    EXPECT_EQ(waits, (std::vector<std::string>{
                         "trying again in 10 ms (1 of 5)", "trying again in 20 ms (2 of 5)",
                         "trying again in 40 ms (3 of 5)", "trying again in 40 ms (4 of 5)",
                         "trying again in 40 ms (5 of 5)"}));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Download() giving up after 5 tries to go on");
    EXPECT_EQ(lines.back(), "Download() CURL error:" +
                                std::string(curl_easy_strerror(static_cast<CURLcode>(result))));
}

// A cancel during the wait ends the download there, without another request.
TEST_F(DownloadDrop, CancelDuringTheWaitEndsTheDownload) {
    portal->SetFaults({.filesDropAfter = PortalDrop{0, 1}});
    auto download = std::async(std::launch::async, [&] {
        return FetchResuming(
            portal->Url("/files/host.msi"),
            DownloadResumption{5, std::chrono::minutes(5), std::chrono::minutes(5)});
    });
    ASSERT_TRUE(Eventually([&] {
        const auto lines = sandbox.LogLines();
        return !lines.empty() && lines.back().starts_with("Download() stopped after");
    })) << "the connection was never lost";

    run.stop = true;

    // The bound only keeps a cancel that does not work from hanging the test.
    if (download.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        FAIL() << "the cancel did not end the wait";
    }
    EXPECT_EQ(download.get(), CURLE_ABORTED_BY_CALLBACK);
    EXPECT_EQ(portal->Requests().size(), 1u);
    EXPECT_EQ(
        sandbox.LogLines().back(),
        "Download() CURL error:" + std::string(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)));
}

// A server that cannot be reached at all is not tried again: the download fails as it always did.
TEST_F(DownloadDrop, UnreachableServerIsNotTriedAgain) {
    EXPECT_EQ(FetchResuming("https://" + portal->Address() + ":1/files/host.msi"),
              CURLE_COULDNT_CONNECT);

    EXPECT_EQ(sandbox.LogLines(),
              std::vector<std::string>{"Download() CURL error:" +
                                       std::string(curl_easy_strerror(CURLE_COULDNT_CONNECT))});
}

TEST_F(Download, StallLimitEndsATransferThatReceivesNothing) {
    portal->SetFaults({.files = {"stall"}});
    Downloader downloader(portal->Url("/files/host.msi"), target.string(), run.transferProgress,
                          chains, 1);

    EXPECT_EQ(downloader.Download(), CURLE_OPERATION_TIMEDOUT);

    EXPECT_EQ(sandbox.LogLines(),
              std::vector<std::string>{"Download() CURL error:" +
                                       std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) +
                                       " (nothing received for 1 second)"});
    EXPECT_EQ(portal->Requests().size(), 1u);
}

}  // namespace
