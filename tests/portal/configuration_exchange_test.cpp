/*
 * Runs Configurator::RetrieveConfiguration against a DevPortal holding one host entry under kCode,
 * then checks the requests the portal recorded, the values the configurator hands on and the
 * engine's log lines. A host retrieval asks getInfo for endpoints, then the time, then a signed
 * device configuration; a guest asks getInfo and its own configuration endpoint only. Fault names
 * in PortalFaults make one endpoint misbehave, and each fault maps to a result code and exact log
 * lines. The readers' depth and size limits are checked through ReadTime alone, and the last tests
 * cover an unusable code and cancelling a stalled request.
 */
#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <boost/algorithm/string/replace.hpp>

#include "engine/transfer_progress.h"
#include "logging/init_logging.h"
#include "portal/configurator.h"
#include "support/dev_portal.h"
#include "support/logged_run.h"
#include "support/portal_fixture.h"
#include "support/recording_target.h"
#include "support/sandbox.h"

using namespace logging;
using namespace portal;

namespace {

// Leading selector 01 and trailing 01: a 20-character key section and SHA-1.
const std::string kCode = "01abcdefghijklmnopqrstuvwxyzABCDEFGHIJ01";
// The key the portal returns for kCode; host retrievals log its length, which shows as "key 25".
const std::string kEnrollmentKey = "enrol-4f1c9a7e-secret-key";

// One configuration exchange against a devportal of the test's own, the run's transfer progress as
// the transfers' observer and the engine's log.
class ConfigurationExchange : public PortalFixture {
protected:
    // Replaces any running portal with one that knows kCode's host entry and misbehaves as faults
    // say; it must run before anything that uses portal.
    void StartPortal(const PortalFaults& faults = {}, const DevPortalOptions& options = {}) {
        PortalData data;
        data.hosts[kCode] = {kEnrollmentKey, "/files/host.msi", "/files/host.mst"};
        data.faults = faults;
        portal = std::make_unique<DevPortal>(pki, data, options);
    }

    // Host names carry the code after the address; guest names end at the address.
    std::string NameOf(Side side, const std::string& address) const {
        return side == Side::Host ? "host," + address + "," + kCode : "guest," + address;
    }

    // Each configurator takes the current portal's address, so it only fits the portal started
    // before it.
    std::unique_ptr<Configurator> MakeConfigurator(Side side) {
        return std::make_unique<Configurator>(
            SetupFileName::FromName(NameOf(side, portal->Address())), run.transferProgress, chains);
    }

    // The log lines with the portal's base URL written as {base}.
    std::vector<std::string> Lines() const {
        // Replacing the base URL keeps expected lines free of the portal's address.
        auto lines = sandbox.LogLines();
        for (auto& line : lines) boost::replace_all(line, portal->BaseUrl(), "{base}");
        return lines;
    }

    // Request targets in the order the portal received them.
    std::vector<std::string> Targets() const {
        std::vector<std::string> targets;
        for (const auto& request : portal->Requests()) targets.push_back(request.Target());
        return targets;
    }
};

TEST_F(ConfigurationExchange, HostAsksForEndpointsTimeAndSignedConfiguration) {
    StartPortal();
    auto configurator = MakeConfigurator(Side::Host);

    // The portal's own log is printed only if the retrieval fails.
    ASSERT_EQ(configurator->RetrieveConfiguration(), Configurator::PortalOk) << portal->LogText();

    EXPECT_EQ(configurator->GetMsiLocation(), portal->Url("/files/host.msi"));
    EXPECT_EQ(configurator->GetMstLocation(), portal->Url("/files/host.mst"));
    EXPECT_EQ(configurator->GetEnrollmentKey(), kEnrollmentKey);
    EXPECT_EQ(configurator->GetAddress(), portal->Address());
    // A good exchange writes nothing to the log.
    EXPECT_EQ(Lines(), std::vector<std::string>{});

    const auto requests = portal->Requests();
    ASSERT_EQ(Targets(), (std::vector<std::string>{"/portal/v2/getInfo", "/portal/v2/time",
                                                   "/portal/v3/device-configuration"}));
    // Both JSON requests send the same three headers, Host first.
    const std::string host = "Host: " + portal->Address();
    EXPECT_EQ(requests[0].requestLine, "GET /portal/v2/getInfo HTTP/1.1");
    EXPECT_EQ(requests[0].headerLines,
              (std::vector<std::string>{host, "Accept: application/json", "charsets: utf-8"}));
    EXPECT_EQ(requests[1].headerLines,
              (std::vector<std::string>{host, "Accept: application/json", "charsets: utf-8"}));
    // The date is taken from the recorded request itself, since it depends on the clock when the
    // request was made.
    const auto date = requests[2].Header("x-quarn-date");
    ASSERT_TRUE(date.has_value());
    EXPECT_EQ(requests[2].requestLine, "GET /portal/v3/device-configuration HTTP/1.1");
    // The signature shows only in its masked form, so just its length of 40 characters is checked;
    // the date line is compared as recorded, with no space after the colon.
    EXPECT_EQ(requests[2].headerLines,
              (std::vector<std::string>{host, "Accept: */*", "Content-Length: 0",
                                        "x-quarn-config-code: " + kCode, "x-quarn-date:" + *date,
                                        "x-quarn-signature:[masked, 40 characters]"}));
}

TEST_F(ConfigurationExchange, GuestAsksForEndpointsAndConfigurationOnly) {
    StartPortal();
    auto configurator = MakeConfigurator(Side::Guest);

    ASSERT_EQ(configurator->RetrieveConfiguration(), Configurator::PortalOk) << portal->LogText();

    // The guest's installer differs from the host entry's, and no enrollment key is handed on.
    EXPECT_EQ(configurator->GetMsiLocation(), portal->Url("/files/guest.msi"));
    EXPECT_EQ(configurator->GetPortalUrl(), portal->Url("/portal/"));
    EXPECT_EQ(configurator->GetEnrollmentKey(), "");
    const auto requests = portal->Requests();
    // No time request is made, and the guest request carries neither date nor signature, only Host
    // and Accept.
    ASSERT_EQ(Targets(), (std::vector<std::string>{"/portal/v2/getInfo",
                                                   "/portal/v3/guest/get-configuration"}));
    EXPECT_EQ(requests[1].headerLines,
              (std::vector<std::string>{"Host: " + portal->Address(), "Accept: */*"}));
}

// One injected fault: the side retrieving, the faults, the code RetrieveConfiguration must return
// and the log lines it must leave.
struct FailureCase {
    const char* name;
    Side side;
    PortalFaults faults;
    std::int32_t result;
    // Lines of the log file; a line ending in '*' matches any line that starts with the rest.
    std::vector<std::string> lines;

    friend std::ostream& operator<<(std::ostream& out, const FailureCase& row) {
        return out << row.name;
    }
};

class ConfigurationFailure : public ConfigurationExchange,
                             public ::testing::WithParamInterface<FailureCase> {};

// Lines are compared one by one only after the counts agree, so a missing or extra line fails with
// the whole list printed.
TEST_P(ConfigurationFailure, LogsItsLineAndReturnsItsCode) {
    const auto& row = GetParam();
    StartPortal(row.faults);
    auto configurator = MakeConfigurator(row.side);

    EXPECT_EQ(configurator->RetrieveConfiguration(), row.result);

    const auto lines = Lines();
    ASSERT_EQ(lines.size(), row.lines.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& expected = row.lines[i];
        // For example "GetTime() json exception:*" accepts any exception text after the colon.
        if (expected.ends_with('*')) {
            EXPECT_TRUE(lines[i].starts_with(expected.substr(0, expected.size() - 1))) << lines[i];
        } else {
            EXPECT_EQ(lines[i], expected);
        }
    }
    // A refusal or an incomplete answer hands nothing on to the later steps.
    if (row.result != Configurator::PortalOk && row.result != Configurator::PortalIncomplete) {
        EXPECT_EQ(configurator->GetMsiLocation(), "");
        EXPECT_EQ(configurator->GetEnrollmentKey(), "");
    }
}

using S = Side;
// Logged when getInfo hands out http endpoints, which the transfers reject as an unsupported
// protocol.
const std::string kUnsupported = std::string(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));

// Codes by stage: a getInfo answer that cannot be read or lacks the side's endpoint gives -1; http
// endpoints give 1, libcurl's value for CURLE_UNSUPPORTED_PROTOCOL, logged by a host for both time
// and configuration; an unreadable time gives the portal's 408; portal errors return their own
// code; a string timestamp, or an error code given as the string "0" or as a non-integer, ends at
// 0 with no log; a configuration missing a part or unreadable gives -2 and logs what it did get,
// with the key as its length.
INSTANTIATE_TEST_SUITE_P(
    Faults, ConfigurationFailure,
    ::testing::Values(
        FailureCase{"getInfo_html_404",
                    S::Guest,
                    {.getInfo = {"html_404"}},
                    -1,
                    {"GetCloudInfo() json exception",
                     "GetCloudInfo() device_get_time: device_configuration:", "GetCloudInfo: -1"}},
        FailureCase{"getInfo_not_json",
                    S::Host,
                    {.getInfo = {"not_json"}},
                    -1,
                    {"GetCloudInfo() json exception",
                     "GetCloudInfo() device_get_time: device_configuration:", "GetCloudInfo: -1"}},
        FailureCase{"getInfo_objects",
                    S::Host,
                    {.getInfo = {"object_for_string"}},
                    -1,
                    {"GetCloudInfo() device_get_time: device_configuration:", "GetCloudInfo: -1"}},
        FailureCase{"getInfo_host_only_for_guest",
                    S::Guest,
                    {.getInfo = {"host_only"}},
                    -1,
                    {"GetCloudInfo() device_get_time:{base}/portal/v2/time device_configuration:",
                     "GetCloudInfo: -1"}},
        FailureCase{"getInfo_guest_only_for_host",
                    S::Host,
                    {.getInfo = {"guest_only"}},
                    -1,
                    {"GetCloudInfo() device_get_time:{base}/portal/v2/time device_configuration:",
                     "GetCloudInfo: -1"}},
        FailureCase{"getInfo_http_for_host",
                    S::Host,
                    {.getInfo = {"http_endpoints"}},
                    1,
                    {"GetTime() CURL error:" + kUnsupported,
                     "GetConfiguration() CURL error:" + kUnsupported}},
        FailureCase{"getInfo_http_for_guest",
                    S::Guest,
                    {.getInfo = {"http_endpoints"}},
                    1,
                    {"GetConfiguration() CURL error:" + kUnsupported}},
        // Without a time the request goes unsigned by date; the portal refuses it.
        FailureCase{"time_not_json",
                    S::Host,
                    {.time = {"not_json"}},
                    408,
                    {"GetTime() json exception:*", "GetConfiguration() error_code:408"}},
        FailureCase{"time_html_404",
                    S::Host,
                    {.time = {"html_404"}},
                    408,
                    {"GetTime() json exception:*", "GetConfiguration() error_code:408"}},
        FailureCase{"time_as_string", S::Host, {.time = {"string_timestamp"}}, 0, {}},
        FailureCase{"host_403",
                    S::Host,
                    {.hostConfiguration = {"error_403"}},
                    403,
                    {"GetConfiguration() error_code:403"}},
        FailureCase{"guest_403",
                    S::Guest,
                    {.guestConfiguration = {"error_403"}},
                    403,
                    {"GetConfiguration() error_code:403"}},
        FailureCase{"error_code_string_zero",
                    S::Host,
                    {.hostConfiguration = {"error_code_string_zero"}},
                    0,
                    {}},
        FailureCase{"error_code_not_integer",
                    S::Host,
                    {.hostConfiguration = {"error_code_not_integer"}},
                    0,
                    {}},
        FailureCase{"host_without_mst",
                    S::Host,
                    {.hostConfiguration = {"missing_mst"}},
                    -2,
                    {"GetConfiguration() msi:{base}/files/host.msi mst: key 25"}},
        FailureCase{
            "host_without_key",
            S::Host,
            {.hostConfiguration = {"missing_key"}},
            -2,
            {"GetConfiguration() msi:{base}/files/host.msi mst:{base}/files/host.mst key 0"}},
        FailureCase{"host_not_json",
                    S::Host,
                    {.hostConfiguration = {"not_json"}},
                    -2,
                    {"GetConfiguration() json exception:*", "GetConfiguration() msi: mst: key 0"}},
        FailureCase{"guest_not_json",
                    S::Guest,
                    {.guestConfiguration = {"not_json"}},
                    -2,
                    {"GetConfiguration() json exception:*", "GetConfiguration() msi: mst: url "}},
        // Answers no portal gives, which would exhaust the reader's stack or the memory: each is
        // refused like a body that is not JSON, although the rest of it is a good answer.
        FailureCase{"getInfo_deep_nesting",
                    S::Host,
                    {.getInfo = {"deep_nesting"}},
                    -1,
                    {"GetCloudInfo() json exception",
                     "GetCloudInfo() device_get_time: device_configuration:", "GetCloudInfo: -1"}},
        FailureCase{"getInfo_oversized",
                    S::Guest,
                    {.getInfo = {"oversized"}},
                    -1,
                    {"GetCloudInfo() json exception",
                     "GetCloudInfo() device_get_time: device_configuration:", "GetCloudInfo: -1"}},
        FailureCase{"time_deep_nesting",
                    S::Host,
                    {.time = {"deep_nesting"}},
                    408,
                    {"GetTime() json exception:*", "GetConfiguration() error_code:408"}},
        FailureCase{"time_oversized",
                    S::Host,
                    {.time = {"oversized"}},
                    408,
                    {"GetTime() json exception:*", "GetConfiguration() error_code:408"}},
        FailureCase{"host_deep_nesting",
                    S::Host,
                    {.hostConfiguration = {"deep_nesting"}},
                    -2,
                    {"GetConfiguration() json exception:*", "GetConfiguration() msi: mst: key 0"}},
        FailureCase{"guest_oversized",
                    S::Guest,
                    {.guestConfiguration = {"oversized"}},
                    -2,
                    {"GetConfiguration() json exception:*", "GetConfiguration() msi: mst: url "}}));

// Bodies read on their own, by the readers the exchange uses: no transfer, no progress to show.
struct IgnoredProgress : platform::TransferObserver {
    // Returns true for every call; ReadTime moves no data, so this only fills the constructor's
    // observer argument.
    bool Progress(std::int64_t, std::int64_t) override { return true; }
};

// One time answer and whether ReadTime must take it.
struct BodyCase {
    const char* name;
    std::string body;
    bool taken;  // read as an answer, or refused like a body that is not JSON

    friend std::ostream& operator<<(std::ostream& out, const BodyCase& row) {
        return out << row.name;
    }
};

// Puts depth brackets around inner, so Nested(2) is [[1]] and Nested(2, "") is [[]].
std::string Nested(int depth, const std::string& inner = "1") {
    return std::string(static_cast<std::size_t>(depth), '[') + inner +
           std::string(static_cast<std::size_t>(depth), ']');
}

// Nests depth objects, each holding the next under "a", so NestedObjects(2) is {"a":{"a":1}}.
std::string NestedObjects(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += R"({"a":)";
    return text + "1" + std::string(static_cast<std::size_t>(depth), '}');
}

// A time answer whose timestamp ReadTime returns when it takes the body; the payload under test
// goes in extra, so the rest of the body is always a good answer.
std::string TimeWith(const std::string& extra) {
    return R"({"timestamp": "1765000000", "extra": )" + extra + "}";
}

// A time answer of exactly size bytes.
std::string TimeOfSize(std::size_t size) {
    // frame is everything but the filler, 40 bytes with an empty string, so TimeOfSize(1 << 20)
    // adds 1048536 'x's; size must be at least frame, or the unsigned subtraction wraps.
    const std::size_t frame = TimeWith(R"("")").size();
    return TimeWith("\"" + std::string(size - frame, 'x') + "\"");
}

// Reads bodies without a portal; the sandbox only collects the log.
class AnswerBody : public ::testing::TestWithParam<BodyCase> {
protected:
    Sandbox sandbox;
};

TEST_P(AnswerBody, IsReadOrRefusedWhole) {
    const auto& row = GetParam();
    // Starts logging so that a refusal shows in sandbox.LogLines().
    init_logging(nullptr);
    IgnoredProgress progress;
    // No certificate chains are passed, as nothing is fetched.
    Configurator configurator(
        SetupFileName::FromName("host,portal.example,01abcdefghijklmnopqrstuvwxyzABCDEFGHIJ01"),
        progress, nullptr);
    // Only the setup name is parsed, without any retrieval; the test stops if the host name is
    // refused.
    ASSERT_EQ(configurator.ParseName(), Configurator::PortalOk);

    // ReadTime returns the timestamp, or an empty string on refusal.
    EXPECT_EQ(configurator.ReadTime(row.body), row.taken ? "1765000000" : "");

    const auto lines = sandbox.LogLines();
    // A taken body logs nothing; a refused one logs exactly one exception line.
    if (row.taken) {
        EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
    } else {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("GetTime() json exception:")) << lines[0];
    }
}

// Limits read off the rows: 63 arrays inside the object, 64 levels in all, are taken and one more
// is refused; deep nested objects are refused too; an answer of 1 << 20 = 1048576 bytes is taken
// while 1048577 is not. In brackets_in_a_string the escaped quote keeps the string open, so its
// brackets are never counted as nesting.
INSTANTIATE_TEST_SUITE_P(
    Bodies, AnswerBody,
    ::testing::Values(BodyCase{"plain", TimeWith("null"), true},
                      BodyCase{"nested_as_deep_as_allowed", TimeWith(Nested(63)), true},
                      BodyCase{"nested_one_level_too_deep", TimeWith(Nested(64)), false},
                      BodyCase{"deep_member", TimeWith(Nested(100000)), false},
                      BodyCase{"deep_objects", TimeWith(NestedObjects(10000)), false},
                      BodyCase{"brackets_alone", Nested(100000, ""), false},
                      // Brackets inside strings are text, however many.
                      BodyCase{"brackets_in_a_string",
                               TimeWith("\"" + std::string(100000, '[') + "\\\"]\""), true},
                      BodyCase{"as_large_as_allowed", TimeOfSize(1 << 20), true},
                      BodyCase{"one_byte_larger", TimeOfSize((1 << 20) + 1), false}));

// Reuses the time_not_json fault to look at the configuration request it leads to.
TEST_F(ConfigurationExchange, EmptyTimeSendsNoDateHeaderAndStillSigns) {
    StartPortal({.time = {"not_json"}});
    auto configurator = MakeConfigurator(Side::Host);
    // The result is not checked here; the failure cases cover it.
    configurator->RetrieveConfiguration();

    const auto requests = portal->Requests();
    // getInfo, time and configuration were all sent.
    ASSERT_EQ(requests.size(), 3u);
    // An empty time drops the date header entirely rather than sending it empty, but the signature
    // header stays.
    EXPECT_FALSE(requests[2].Header("x-quarn-date").has_value());
    EXPECT_EQ(requests[2].Header("x-quarn-signature"), "[masked, 40 characters]");
}

TEST_F(ConfigurationExchange, CodeWithDownloadSuffixStopsAfterGetInfo) {
    StartPortal();
    // The code is shorter than kCode and is followed by " (2)".
    Configurator configurator(SetupFileName::FromName("host," + portal->Address() +
                                                      ",01abcdefghijklmnopqrstuvwxyzABC01 (2)"),
                              run.transferProgress, chains);

    // The code is judged only after getInfo, so that one request still reaches the portal and
    // nothing follows it.
    EXPECT_EQ(configurator.RetrieveConfiguration(), Configurator::PortalCodeInvalid);

    // The logged line ends in a space after "invalid".
    EXPECT_EQ(Lines(), std::vector<std::string>{"GetConfiguration() key invalid "});
    EXPECT_EQ(Targets(), std::vector<std::string>{"/portal/v2/getInfo"});
}

TEST_F(ConfigurationExchange, CancelDuringAStalledRequestEndsWithTheAbortCode) {
    // The portal never answers the device configuration request, so that transfer only ends if it
    // is stopped.
    StartPortal({.hostConfiguration = {"stall"}});
    auto configurator = MakeConfigurator(Side::Host);
    // The retrieval runs on its own thread so that this one can cancel it.
    auto retrieval =
        std::async(std::launch::async, [&] { return configurator->RetrieveConfiguration(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits up to 20 seconds for the stalled third request, so the stop lands during that transfer
    // and not before it starts.
    while (portal->Requests().size() < 3) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << portal->LogText();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // The stop ends the stalled transfer through its progress callback, which curl reports as
    // CURLE_ABORTED_BY_CALLBACK.
    run.stop = true;

    // Waits at most 20 seconds for the retrieval to return.
    ASSERT_EQ(retrieval.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(retrieval.get(), CURLE_ABORTED_BY_CALLBACK);
    // Only the aborted transfer is logged.
    EXPECT_EQ(Lines(),
              std::vector<std::string>{"GetConfiguration() CURL error:" +
                                       std::string(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK))});
}

}  // namespace
