/*
 * Runs the whole setup engine against a development portal and checks what its configuration step
 * leaves behind: the texts sent to the page, the requests the portal received, the log lines and
 * the run's outcome. Each test chooses the setup file name through the kernel's executable path,
 * and the engine reads the side, the portal address and the code from that name. SetUp gives the
 * portal one host configuration under kCode before any run. Run blocks until the page receives
 * WM_SETUP_FINISHED, so outcome is read only after the engine has finished.
 */
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "engine/page_messages.h"
#include "engine/setup_engine.h"
#include "portal/configurator.h"
#include "portal/request_signer.h"
#include "support/dev_portal.h"
#include "support/kernel_with.h"
#include "support/recording_target.h"
#include "support/sandbox.h"

using namespace engine;
using namespace portal;

namespace {

// Leading selector 09: the key section is 36 characters from the third; trailing 00: SHA-256.
const std::string kCode = "09KEYSECTIONabcdefghijklmnopqrstuvwxy00";
// The slice a signer takes for selector 09, starting at offset 2 and 36 characters long; the last
// test checks that it never appears in anything shown.
const std::string kKeySection = kCode.substr(2, 36);
// The secret the portal hands back in the host configuration, searched for in the same way as the
// key section.
const std::string kEnrollmentKey = "enrol-77d1-3b90-secret";

// A whole run of the engine under a setup file name of the test's choosing, against a devportal.
class ConfigurationStep : public ::testing::Test {
protected:
    void SetUp() override {
        PortalData data;
        // The host entry pairs the enrollment key with the package and transform paths the portal
        // names in its answer.
        data.hosts[kCode] = {kEnrollmentKey, "/files/host.msi", "/files/host.mst"};
        // Built only after data is filled in, because DevPortal takes the data when it is
        // constructed.
        portal = std::make_unique<DevPortal>(pki, data);
    }

    void Run(const std::string& setupFileName) {
        // The lambda captures the name by value so it outlives this call; the engine sees it as
        // the file name of its own executable, ".exe" included.
        kernel->executablePath = [setupFileName] { return "/opt/quarn/" + setupFileName + ".exe"; };
        SetupEngine engine(page, PlatformWith(kernel));
        engine.Start();
        // An ASSERT inside a void helper only returns from Run, so on a timeout outcome keeps its
        // default value and the test goes on to fail its own checks.
        ASSERT_TRUE(page->WaitFor(WM_SETUP_FINISHED));
        outcome = engine.Outcome();
    }

    // Everything an administrator could read: the log file and the page's lines.
    std::string Shown() const {
        // The log file comes first, then every page line, so one search for a secret covers both.
        std::string shown = sandbox.LogFile();
        for (const auto& text : page->Texts(WM_SETUP_TEXT)) shown += text;
        return shown;
    }

    Sandbox sandbox;
    // Declared after sandbox because its folder lies under sandbox.Root(), and members are
    // constructed in declaration order.
    TestPki pki{sandbox.Root() / "pki"};
    std::unique_ptr<DevPortal> portal;
    std::shared_ptr<RecordingTarget> page = std::make_shared<RecordingTarget>();
    std::shared_ptr<KernelWith> kernel = std::make_shared<KernelWith>();
    RunOutcome outcome;
};

// The portal serves no package here, so a run goes on to its first download and ends there.
TEST_F(ConfigurationStep, HostRunGetsItsConfigurationAndGoesOnToTheDownload) {
    // Host names take the form prefix, address and code, separated by commas.
    Run("host," + portal->Address() + "," + kCode);

    EXPECT_EQ(page->Texts(WM_SETUP_TEXT),
              (std::vector<std::string>{"Initializing...\n", "Creating temporary folder...\n",
                                        "Getting configuration...\n", "OK\n",
                                        "Downloading msi file...\n", "Failed\n",
                                        "You can now close the installer by clicking the Finish "
                                        "button.\n"}));
    // Three requests come from getting the configuration, since the cancel test waits for the
    // third before cancelling, and the fourth, at index 3, is the package download.
    EXPECT_EQ(portal->Requests().size(), 4u);
    EXPECT_EQ(portal->Requests()[3].Target(), "/files/host.msi");
    EXPECT_EQ(page->Messages().back().id, WM_SETUP_FINISHED);
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.step, RunStep::DownloadPackage);
    // A transfer's curl code, which keeps this case apart from a refusal by the portal that
    // happens to share a number.
    EXPECT_EQ(outcome.source, CodeSource::Transfer);
    EXPECT_EQ(outcome.code, CURLE_HTTP_RETURNED_ERROR);
    EXPECT_EQ(outcome.side, Side::Host);
}

TEST_F(ConfigurationStep, GuestRunGetsItsConfigurationAndGoesOnToTheDownload) {
    // A guest name carries only an address and no code.
    Run("guest," + portal->Address());

    // Unlike the host run, the expected texts end at "Failed", with no line about the Finish
    // button.
    EXPECT_EQ(page->Texts(WM_SETUP_TEXT),
              (std::vector<std::string>{"Initializing...\n", "Creating temporary folder...\n",
                                        "Getting configuration...\n", "OK\n",
                                        "Downloading msi file...\n", "Failed\n"}));
    EXPECT_EQ(portal->Requests().size(), 3u);
}

TEST_F(ConfigurationStep, RefusedRunSaysFailed) {
    // A code with selector 01 that the portal holds no entry for.
    Run("host," + portal->Address() + ",01abcdefghijklmnopqrstuvwxyzABCDEFGHIJ01");

    const auto lines = sandbox.LogLines();
    ASSERT_GE(lines.size(), 3u);
    // Counted from the end because earlier lines vary; the last line, after "Failed", is not
    // checked.
    EXPECT_EQ(lines[lines.size() - 3], "GetConfiguration() error_code:404");
    EXPECT_EQ(lines[lines.size() - 2], "Failed");
    // The portal's own 404, not a transfer's or the engine's code of the same number.
    EXPECT_EQ(outcome.step, RunStep::GetConfiguration);
    EXPECT_EQ(outcome.source, CodeSource::PortalRefusal);
    EXPECT_EQ(outcome.code, 404);
    EXPECT_FALSE(outcome.cancelled);
}

TEST_F(ConfigurationStep, UnusableNameEndsWithThePortalClientsCode) {
    // Without a prefix or a comma the name cannot be parsed, so the run ends with the client's own
    // PortalFailed before any request is made, and the side stays Other.
    Run("setup");

    EXPECT_EQ(outcome.step, RunStep::GetConfiguration);
    EXPECT_EQ(outcome.source, CodeSource::Portal);
    EXPECT_EQ(outcome.code, Configurator::PortalFailed);
    EXPECT_EQ(outcome.side, Side::Other);
}

TEST_F(ConfigurationStep, CancelDuringAStalledRequestEndsTheRunWithoutFailed) {
    // "stall" holds the host configuration request open, so the cancel reaches a transfer still in
    // progress.
    portal->SetFaults({.hostConfiguration = {"stall"}});
    kernel->executablePath = [this] {
        return "/opt/quarn/host," + portal->Address() + "," + kCode + ".exe";
    };
    SetupEngine engine(page, PlatformWith(kernel));
    engine.Start();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 20 ms until the third request, the stalled one, reaches the portal; past the
    // 20-second deadline the portal's log is printed with the failure.
    while (portal->Requests().size() < 3) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << portal->LogText();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // Cancelling during the transfer ends it with CURLE_ABORTED_BY_CALLBACK, which the outcome
    // below records.
    engine.Cancel();

    ASSERT_TRUE(page->WaitFor(WM_SETUP_FINISHED, std::chrono::seconds(20)));
    // "Cancelling..." takes the place of "Failed", and the run still ends with the Finish line.
    EXPECT_EQ(page->Texts(WM_SETUP_TEXT),
              (std::vector<std::string>{"Initializing...\n", "Creating temporary folder...\n",
                                        "Getting configuration...\n", "Cancelling...\n",
                                        "You can now close the installer by clicking the Finish "
                                        "button.\n"}));
    const auto lines = sandbox.LogLines();
    ASSERT_GE(lines.size(), 2u);
    // The second-to-last log line carries curl's own text for the abort code.
    EXPECT_EQ(lines[lines.size() - 2],
              "GetConfiguration() CURL error:" +
                  std::string(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)));
    outcome = engine.Outcome();
    EXPECT_TRUE(outcome.cancelled);
    EXPECT_EQ(outcome.source, CodeSource::Transfer);
    EXPECT_EQ(outcome.code, CURLE_ABORTED_BY_CALLBACK);
}

TEST_F(ConfigurationStep, NoSecretReachesTheLogOrThePage) {
    // "missing_mst" makes the host configuration answer incomplete, so this first run fails at the
    // configuration step after three requests.
    portal->SetFaults({.hostConfiguration = {"missing_mst"}});
    Run("host," + portal->Address() + "," + kCode);
    std::string shown = Shown();
    portal->SetFaults({});
    // A fresh page means the second Shown adds only the second run's page lines, while the log
    // file is read again in full.
    page = std::make_shared<RecordingTarget>();
    Run("host," + portal->Address() + "," + kCode);
    shown += Shown();
    const auto requests = portal->Requests();
    // Seven requests: three from the first run, which stops at the configuration, and four from
    // the second, which reaches the download.
    ASSERT_EQ(requests.size(), 7u);
    // Signing each request's x-quarn-date header with the same code rebuilds the signature that
    // request carried; requests without the header are skipped.
    const RequestSigner signer(kCode.c_str());
    for (const auto& request : requests) {
        const auto date = request.Header("x-quarn-date");
        if (!date) continue;
        // Room for two hex characters per digest byte plus a terminator, which pop_back then
        // removes.
        std::string signature(2 * signer.DigestSize() + 1, '\0');
        ASSERT_GT(signer.SignHex(date->c_str(), nullptr, 0, signature.data(), signature.size()), 0);
        signature.pop_back();
        EXPECT_EQ(shown.find(signature), std::string::npos);
    }
    EXPECT_EQ(shown.find(kKeySection), std::string::npos);
    EXPECT_EQ(shown.find(kEnrollmentKey), std::string::npos);
    // The incomplete answer of the first run must still be traced in the log.
    EXPECT_NE(shown.find("key 22"), std::string::npos) << "the incomplete answer was not logged";
}

}  // namespace
