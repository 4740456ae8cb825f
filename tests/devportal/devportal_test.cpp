/*
 * Drives a dev portal process over HTTPS with a real client and checks what it sends back. It
 * covers the JSON endpoints, the signed host configuration with its date tolerance, the faults set
 * through its data, path routing, file serving with ranges and dropped connections, the request
 * log, and the command line. Tests build a DevPortal from the fixture's PKI, may change its data
 * or faults while it runs, and read its request log. File and command tests add helpers through
 * derived fixtures.
 */
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>
#include <nlohmann/json.hpp>

#include "devportal/https_get.h"
#include "portal/request_signer.h"
#include "support/dev_portal.h"
#include "support/eventually.h"
#include "support/sandbox.h"
#include "support/test_pki.h"

using namespace portal;

namespace fs = boost::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Two codes whose signatures use different key sections and digests (SHA-384, SHA-1).
const std::string kHostCode = "0712345678901234567890123456789012345602";
const std::string kOtherHostCode = "0398765432109876543210987654321098765401";
// This code has no entry in WithHosts, so a correctly signed request with it must be refused as
// unknown.
const std::string kUnknownCode = "0511111111111111111111111111111111111103";

// Signs the message with the code's key and returns the signature as hex. The buffer holds two hex
// digits per digest byte plus a terminator, and SignHex must report that whole size. The
// terminator is then dropped.
std::string Signature(const std::string& code, const std::string& message) {
    const RequestSigner signer(code.c_str());
    std::string hex(2 * std::size_t{signer.DigestSize()} + 1, '\0');
    EXPECT_EQ(signer.SignHex(message.c_str(), nullptr, 0, hex.data(), hex.size()),
              static_cast<std::int32_t>(hex.size()));
    hex.pop_back();
    return hex;
}

// Casting to unsigned char keeps toupper defined for bytes above 127.
std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Current Unix seconds plus the offset, as decimal text. For example, Now(-301) is five minutes
// and one second in the past.
std::string Now(std::int64_t offset = 0) {
    return std::to_string(static_cast<std::int64_t>(std::time(nullptr)) + offset);
}

// The headers of a correctly signed host request.
std::vector<std::string> Signed(const std::string& code, const std::string& date) {
    // The signature is computed over the date text alone, so any change to the date header makes
    // it wrong.
    return {"x-quarn-config-code: " + code, "x-quarn-date: " + date,
            "x-quarn-signature: " + Signature(code, date)};
}

// Parsing does not throw on bad JSON. A body that is not JSON comes back as a discarded value, and
// the checks above have already flagged the failure.
Json Parsed(const HttpsReply& reply) {
    EXPECT_EQ(reply.result, CURLE_OK) << reply.error;
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.contentType, "application/json");
    return Json::parse(reply.body, nullptr, false);
}

// The first host has only portal-relative locations, and the second has one absolute MSI URL. The
// configuration test expects the absolute URL to be passed on unchanged.
PortalData WithHosts() {
    PortalData data;
    data.hosts[kHostCode] = {"EK-HOST-1", "/files/host.msi", "/files/host.mst"};
    data.hosts[kOtherHostCode] = {"EK-HOST-2", "https://elsewhere.invalid/h2.msi", "/files/h2.mst"};
    return data;
}

class DevPortalTest : public ::testing::Test {
protected:
    Sandbox sandbox;
    TestPki pki{sandbox.Root() / "pki"};
};

TEST_F(DevPortalTest, GetInfoNamesEveryEndpointOnTheBaseUrl) {
    struct Case {
        std::uint16_t port;
        std::string baseUrl;   // for the data file
        std::string expected;  // empty: the portal's address
    };
    // A base URL with a trailing slash is expected back without it, so endpoint paths never get a
    // double slash.
    for (const Case& c :
         {Case{443, "", ""}, Case{8443, "", ""},
          Case{443, "https://portal.example.test/", "https://portal.example.test"}}) {
        SCOPED_TRACE(std::to_string(c.port) + " " + c.baseUrl);
        PortalData data;
        data.baseUrl = c.baseUrl;
        DevPortalOptions options;
        options.port = c.port;
        DevPortal portal(pki, data, options);
        const std::string base =
            !c.expected.empty() ? c.expected
                                : "https://" + portal.Address() + (c.port == 443 ? "" : ":8443");

        const Json info = Parsed(Get({portal.Url("/portal/v2/getInfo")}));

        EXPECT_EQ(
            info,
            (Json{{"apiconfig",
                   {{"device-get-time", base + "/portal/v2/time"},
                    {"v3",
                     {{"device-configuration", base + "/portal/v3/device-configuration"},
                      {"guest",
                       {{"get-configuration", base + "/portal/v3/guest/get-configuration"}}}}}}}}));
    }
}

TEST_F(DevPortalTest, GetInfoFaultsBendTheAnswer) {
    DevPortal portal(pki);
    const std::string base = portal.BaseUrl();
    const Json time = base + "/portal/v2/time";
    const Json host = base + "/portal/v3/device-configuration";
    const Json guest = base + "/portal/v3/guest/get-configuration";
    // Wraps a URL string in an object under "url", the shape the object_for_string fault is
    // expected to send.
    const auto object = [](const Json& url) { return Json{{"url", url}}; };
    const auto http = [](const Json& url) {
        return Json("http" + url.get<std::string>().substr(5));
    };
    struct Case {
        std::vector<std::string> faults;
        Json expected;
    };
    const Case cases[] = {
        {{"host_only"},
         {{"apiconfig", {{"device-get-time", time}, {"v3", {{"device-configuration", host}}}}}}},
        {{"guest_only"},
         {{"apiconfig",
           {{"device-get-time", time}, {"v3", {{"guest", {{"get-configuration", guest}}}}}}}}},
        {{"object_for_string"},
         {{"apiconfig",
           {{"device-get-time", object(time)},
            {"v3",
             {{"device-configuration", object(host)},
              {"guest", {{"get-configuration", object(guest)}}}}}}}}},
        {{"http_endpoints", "guest_only"},
         {{"apiconfig",
           {{"device-get-time", http(time)},
            {"v3", {{"guest", {{"get-configuration", http(guest)}}}}}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults.front());
        // Faults are replaced for each case, so a fault from an earlier case never carries over.
        portal.SetFaults({.getInfo = c.faults});
        EXPECT_EQ(Parsed(Get({portal.Url("/portal/v2/getInfo")})), c.expected);
    }
}

TEST_F(DevPortalTest, TimeIsThePortalsClockInTheChosenType) {
    struct Case {
        std::vector<std::string> faults;
        std::int64_t offset;
        bool asString;
    };
    DevPortal portal(pki);
    // The numeric_timestamp fault must give the same number as no fault. The last case moves the
    // portal's clock an hour ahead.
    for (const Case& c : {Case{{}, 0, false}, Case{{"numeric_timestamp"}, 0, false},
                          Case{{"string_timestamp"}, 0, true}, Case{{}, 3600, false}}) {
        SCOPED_TRACE(::testing::Message() << c.offset << (c.asString ? " string" : " number"));
        PortalData data;
        data.clockOffsetSeconds = c.offset;
        data.faults.time = c.faults;
        portal.SetData(data);
        // The reply must fall between the offset clock read before sending and the one read after.
        // With offset 3600 the reported time must be an hour ahead.
        const std::int64_t before = std::time(nullptr) + c.offset;

        const Json answer = Parsed(Get({portal.Url("/portal/v2/time")}));

        const std::int64_t after = std::time(nullptr) + c.offset;
        ASSERT_EQ(answer.size(), 1u);
        const Json& timestamp = answer["timestamp"];
        ASSERT_EQ(timestamp.is_string(), c.asString) << timestamp;
        const std::int64_t seconds =
            c.asString ? std::stoll(timestamp.get<std::string>()) : timestamp.get<std::int64_t>();
        EXPECT_GE(seconds, before);
        EXPECT_LE(seconds, after);
    }
}

TEST_F(DevPortalTest, HostConfigurationChecksCodeSignatureAndDate) {
    DevPortal portal(pki, WithHosts());
    const std::string now = Now();
    // The portal accepts a date 290 seconds old and refuses one 301 seconds old, so the default
    // tolerance lies between the two.
    const std::string stale = Now(-301);
    struct Case {
        const char* name;
        std::vector<std::string> headers;
        int errorCode;
        std::string grantedCode{};  // whose entry a granted request gets
    };
    // The refusal codes separate the causes: 401 for a bad or missing signature, 408 for a bad or
    // missing date, and 404 for a missing or unknown code. A missing date counts as a date fault
    // even when the signature matches an empty date.
    const Case cases[] = {
        {"signed now", Signed(kHostCode, now), 0, kHostCode},
        {"other code and digest", Signed(kOtherHostCode, now), 0, kOtherHostCode},
        {"date within tolerance", Signed(kHostCode, Now(-290)), 0, kHostCode},
        {"header names in capitals",
         {"X-QUARN-CONFIG-CODE: " + kHostCode, "X-Quarn-Date: " + now,
          "X-Quarn-Signature: " + Signature(kHostCode, now)},
         0,
         kHostCode},
        {"signed over another date",
         {"x-quarn-config-code: " + kHostCode, "x-quarn-date: " + now,
          "x-quarn-signature: " + Signature(kHostCode, Now(-1))},
         401},
        {"signed with another code",
         {"x-quarn-config-code: " + kHostCode, "x-quarn-date: " + now,
          "x-quarn-signature: " + Signature(kOtherHostCode, now)},
         401},
        {"signature in capitals",
         {"x-quarn-config-code: " + kHostCode, "x-quarn-date: " + now,
          "x-quarn-signature: " + Upper(Signature(kHostCode, now))},
         401},
        {"no signature", {"x-quarn-config-code: " + kHostCode, "x-quarn-date: " + now}, 401},
        {"stale date", Signed(kHostCode, stale), 408},
        {"date ahead", Signed(kHostCode, Now(400)), 408},
        {"date not a number", Signed(kHostCode, now + "x"), 408},
        {"no date, signed over nothing",
         {"x-quarn-config-code: " + kHostCode, "x-quarn-signature: " + Signature(kHostCode, "")},
         408},
        {"unknown code", Signed(kUnknownCode, now), 404},
        {"no code", {"x-quarn-date: " + now}, 404},
    };
    const PortalData& data = portal.Data();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpsReply reply = Get({portal.Url("/portal/v3/device-configuration"), c.headers});
        const Json answer = Parsed(reply);

        ASSERT_TRUE(answer.is_object()) << reply.body;
        EXPECT_EQ(answer["error_code"], c.errorCode);
        if (c.errorCode == 0) {
            const PortalHost& host = data.hosts.at(c.grantedCode);
            // Locations beginning with "/" are expected as full URLs on the portal. Absolute ones,
            // such as the second host's MSI, are passed on as they are.
            const auto absolute = [&](const std::string& location) {
                return location.front() == '/' ? portal.Url(location) : location;
            };
            EXPECT_EQ(answer, (Json{{"error_code", 0},
                                    {"MSI_location", absolute(host.msiLocation)},
                                    {"MST_location", absolute(host.mstLocation)},
                                    {"enrollment_key", host.enrollmentKey}}));
        } else {
            EXPECT_FALSE(answer.value("message", "").empty());
            EXPECT_FALSE(answer.contains("enrollment_key"));
        }
        // A refusal must not hand out the signature it expected.
        EXPECT_EQ(reply.body.find(Signature(kHostCode, now)), std::string::npos);
    }
}

TEST_F(DevPortalTest, DateIsCheckedAgainstThePortalsClockAndTolerance) {
    PortalData data = WithHosts();
    data.timeToleranceSeconds = 10;
    // The portal's clock runs an hour ahead and allows 10 seconds either way. A date of now+3600
    // matches exactly and now+3595 is 5 seconds behind, so both pass. Now alone is 3600 behind and
    // now+3630 is 30 ahead, so both are refused.
    data.clockOffsetSeconds = 3600;
    DevPortal portal(pki, data);
    struct Case {
        std::int64_t offset;
        int errorCode;
    };
    for (const Case& c : {Case{3600, 0}, Case{3595, 0}, Case{0, 408}, Case{3630, 408}}) {
        SCOPED_TRACE(c.offset);
        const Json answer = Parsed(
            Get({portal.Url("/portal/v3/device-configuration"), Signed(kHostCode, Now(c.offset))}));
        EXPECT_EQ(answer["error_code"], c.errorCode);
    }
}

TEST_F(DevPortalTest, ConfigurationFaultsChangeWhatAGoodRequestGets) {
    DevPortal portal(pki, WithHosts());
    struct Case {
        bool host;
        std::string fault;
        // A JSON value, because some faults turn the code into a string such as "0" or "E12".
        Json errorCode;
        // Members the fault must remove. Every other member must still be present.
        std::vector<std::string> absent;
        bool message;
    };
    const Case cases[] = {
        {true, "error_403", 403, {}, true},
        {false, "error_403", 403, {}, true},
        {true, "error_code_string_zero", "0", {}, false},
        {false, "error_code_string_zero", "0", {}, false},
        {true, "error_code_not_integer", "E12", {}, true},
        {false, "error_code_not_integer", "E12", {}, true},
        {true, "missing_msi", 0, {"MSI_location"}, false},
        {false, "missing_mst", 0, {"MST_location"}, false},
        {true, "missing_mst", 0, {"MST_location"}, false},
        {true, "missing_key", 0, {"enrollment_key"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.host ? "host " : "guest ") + c.fault);
        PortalFaults faults;
        (c.host ? faults.hostConfiguration : faults.guestConfiguration) = {c.fault};
        portal.SetFaults(faults);
        const Json answer = c.host
                                ? Parsed(Get({portal.Url("/portal/v3/device-configuration"),
                                              Signed(kHostCode, Now())}))
                                : Parsed(Get({portal.Url("/portal/v3/guest/get-configuration")}));

        EXPECT_EQ(answer["error_code"], c.errorCode);
        EXPECT_EQ(answer.contains("message"), c.message);
        // The third member differs by endpoint: the host answer has the enrollment key and the
        // guest answer has the portal URL.
        std::vector<std::string> members = {"MSI_location", "MST_location",
                                            c.host ? "enrollment_key" : "portal_url"};
        for (const std::string& member : members) {
            const bool expected =
                std::find(c.absent.begin(), c.absent.end(), member) == c.absent.end();
            EXPECT_EQ(answer.contains(member), expected) << member;
        }
    }
}

TEST_F(DevPortalTest, GuestConfigurationNeedsNoHeaders) {
    PortalData data;
    data.portalUrl = "https://console.example.test/portal/";
    DevPortal portal(pki, data);

    // With default guest data the packages are served from the portal's own files folder, and the
    // portal URL is passed back as set.
    EXPECT_EQ(Parsed(Get({portal.Url("/portal/v3/guest/get-configuration")})),
              (Json{{"error_code", 0},
                    {"MSI_location", portal.Url("/files/guest.msi")},
                    {"MST_location", portal.Url("/files/guest.mst")},
                    {"portal_url", "https://console.example.test/portal/"}}));

    data.portalUrl.clear();
    // With neither a portal URL nor guest data, the guest endpoint must refuse with 404 and offer
    // no package.
    data.guest.reset();
    portal.SetData(data);
    const Json refused = Parsed(Get({portal.Url("/portal/v3/guest/get-configuration")}));
    EXPECT_EQ(refused["error_code"], 404);
    EXPECT_FALSE(refused.contains("MSI_location"));
}

TEST_F(DevPortalTest, BrokenEndpointsAnswerWithoutJson) {
    DevPortal portal(pki, WithHosts());
    struct Endpoint {
        // A pointer to a member, so one loop can give each endpoint's fault list the same fault.
        std::vector<std::string> PortalFaults::*faults;
        std::string path;
        std::vector<std::string> headers;
    };
    const Endpoint endpoints[] = {
        {&PortalFaults::getInfo, "/portal/v2/getInfo", {}},
        {&PortalFaults::time, "/portal/v2/time", {}},
        {&PortalFaults::hostConfiguration, "/portal/v3/device-configuration",
         Signed(kHostCode, Now())},
        {&PortalFaults::guestConfiguration, "/portal/v3/guest/get-configuration", {}},
    };
    for (const Endpoint& endpoint : endpoints) {
        for (const std::string fault : {"html_404", "not_json"}) {
            SCOPED_TRACE(endpoint.path + " " + fault);
            PortalFaults faults;
            faults.*endpoint.faults = {fault};
            portal.SetFaults(faults);

            const HttpsReply reply = Get({portal.Url(endpoint.path), endpoint.headers});

            ASSERT_EQ(reply.result, CURLE_OK) << reply.error;
            // html_404 answers 404 with HTML. not_json answers 200 and claims JSON, but its body
            // must still fail to parse.
            EXPECT_EQ(reply.status, fault == "html_404" ? 404 : 200);
            EXPECT_EQ(
                reply.contentType.rfind(fault == "html_404" ? "text/html" : "application/json", 0),
                0u)
                << reply.contentType;
            EXPECT_TRUE(Json::parse(reply.body, nullptr, false).is_discarded()) << reply.body;
        }
    }
}

TEST_F(DevPortalTest, RoutesOnlyKnownPaths) {
    DevPortal portal(pki);
    struct Case {
        std::string path;
        long status;
    };
    // Matching is on the exact path and is case-sensitive, and a query string is ignored. A
    // trailing segment or a path prefix gets 404.
    for (const Case& c :
         {Case{"/portal/v2/getInfo?client=1", 200}, Case{"/", 404}, Case{"/portal/v2/getinfo", 404},
          Case{"/portal/v2/getInfo/more", 404}, Case{"/portal/v3/guest", 404}}) {
        SCOPED_TRACE(c.path);
        const HttpsReply reply = Get({portal.Url(c.path)});
        ASSERT_EQ(reply.result, CURLE_OK) << reply.error;
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 404) {
            EXPECT_EQ(reply.contentType.rfind("text/html", 0), 0u);
        }
    }
}

TEST_F(DevPortalTest, DataChangesReachTheRunningPortal) {
    DevPortal portal(pki);
    const std::string url = portal.Url("/portal/v2/getInfo");
    ASSERT_EQ(Get({url}).status, 200);

    portal.SetFaults({.getInfo = {"html_404"}});
    EXPECT_EQ(Get({url}).status, 404);

    // Data it cannot use is refused loudly, and the reason names the mistake.
    portal.SetDataText(R"({"faults": {"getInfo": "html_40"}})");
    const HttpsReply refused = Get({url});
    EXPECT_EQ(refused.status, 500);
    EXPECT_NE(refused.body.find("unknown fault \"html_40\""), std::string::npos) << refused.body;

    portal.SetFaults({});
    EXPECT_EQ(Get({url}).status, 200);
}

TEST_F(DevPortalTest, StalledRequestHoldsOnlyItsOwnConnection) {
    DevPortal portal(pki);
    portal.SetFaults({.time = {"stall"}});
    // Beyond the other request's limit: the stalled one is still waiting whenever that one ends.
    auto stalled = std::async(std::launch::async, [&] {
        return Get({.url = portal.Url("/portal/v2/time"), .timeout = 60s});
    });
    // One logged request means the stalled one has reached the portal before the second request is
    // sent.
    ASSERT_TRUE(Eventually([&] { return portal.Requests().size() == 1; }));

    const HttpsReply other = Get({.url = portal.Url("/portal/v2/getInfo"), .timeout = 30s});

    EXPECT_EQ(other.status, 200) << other.error;
    // Zero wait: the stalled request must still be open after the other one got its answer.
    EXPECT_EQ(stalled.wait_for(0s), std::future_status::timeout)
        << "the stalled request was answered";
    portal.Stop();
    // Stopping the portal ends the stalled connection, so the client reports an error.
    EXPECT_NE(stalled.get().result, CURLE_OK);
}

TEST_F(DevPortalTest, StopsOnSigtermWithAStalledConnectionOpen) {
    DevPortal portal(pki);
    portal.SetFaults({.files = {"stall"}});
    auto stalled = std::async(std::launch::async, [&] {
        return Get({.url = portal.Url("/files/anything"), .timeout = 60s});
    });
    ASSERT_TRUE(Eventually([&] { return portal.Requests().size() == 1; }));

    // Stop sends SIGTERM while a file download is stalled. The Ending reports how the process
    // ended and whether it had to be killed.
    const DevPortal::Ending ending = portal.Stop();

    EXPECT_TRUE(ending.exited);
    EXPECT_EQ(ending.exitCode, 0) << portal.ErrorOutput();
    EXPECT_FALSE(ending.neededKill);
    // Signal 0 only probes. Failing with ESRCH shows that no process with that id is left.
    EXPECT_EQ(::kill(portal.Pid(), 0), -1);
    EXPECT_EQ(errno, ESRCH);
    // The client learns that the connection is gone, not that its own time limit ran out.
    const HttpsReply reply = stalled.get();
    EXPECT_NE(reply.result, CURLE_OK);
    // A timeout here would mean the portal never closed the connection and the client gave up
    // after its own 60 seconds.
    EXPECT_NE(reply.result, CURLE_OPERATION_TIMEDOUT) << reply.error;
}

class FileServingTest : public DevPortalTest {
protected:
    // Fills the buffer with xorshift32 output, one byte per step, from a fixed seed. Every run
    // gets the same bytes, and they do not repeat in short cycles, so a shifted or repeated chunk
    // of a file shows up in the comparison.
    static std::string Pattern(std::size_t size) {
        std::string bytes(size, '\0');
        std::uint32_t state = 2463534242u;
        for (char& byte : bytes) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = static_cast<char>(state);
        }
        return bytes;
    }
    static void Write(const fs::path& path, const std::string& bytes) {
        // Creates missing parent folders so that tests can write into subfolders such as sub.
        fs::create_directories(path.parent_path());
        std::ofstream(path.string(), std::ios::binary) << bytes;
    }
};

TEST_F(FileServingTest, ServesFilesWholeWithTheirLength) {
    DevPortal portal(pki);
    // Sizes around the portal's read chunk, and one of several megabytes.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536},
                                   std::size_t{65537}, std::size_t{3 * 1024 * 1024 + 17}}) {
        SCOPED_TRACE(size);
        // Each size gets its own file name, so no reply can come from an earlier file.
        const std::string bytes = Pattern(size);
        const std::string name = "package-" + std::to_string(size) + ".msi";
        Write(portal.FilesFolder() / name, bytes);

        const HttpsReply reply = Get({portal.Url("/files/" + name)});

        ASSERT_EQ(reply.result, CURLE_OK) << reply.error;
        EXPECT_EQ(reply.status, 200);
        // The declared length is checked as well as the body, so a correct body sent without the
        // right length still fails.
        EXPECT_EQ(reply.contentLength, static_cast<curl_off_t>(size));
        EXPECT_TRUE(reply.body == bytes);
    }
}

// A part is served only of the file as it is: the If-Range must name it by ETag or date.
TEST_F(FileServingTest, ServesOnePartOfTheFileItStillHas) {
    const std::string bytes = Pattern(200000);
    const std::string size = std::to_string(bytes.size());
    struct Case {
        const char* name;
        std::vector<std::string> faults;
        std::string range;
        std::string ifRange;  // "etag", "date", another text, or none
        long status;
        std::size_t first;  // of the body sent, for 200 and 206
        std::size_t length;
        std::string contentRange;
    };
    // A part past the end is clamped to the last byte: 199990-300000 gives 10 bytes, and -5 gives
    // the last five, 199995 to 199999. A start at the size gets 416 with "*" in its range. Several
    // ranges, or an If-Range that does not match, get the whole file with 200.
    const Case cases[] = {
        {"whole", {}, "", "", 200, 0, bytes.size(), ""},
        {"rest",
         {},
         "bytes=70000-",
         "",
         206,
         70000,
         bytes.size() - 70000,
         "bytes 70000-199999/" + size},
        {"span", {}, "bytes=10-19", "", 206, 10, 10, "bytes 10-19/" + size},
        {"span_past_end",
         {},
         "bytes=199990-300000",
         "",
         206,
         199990,
         10,
         "bytes 199990-199999/" + size},
        {"suffix", {}, "bytes=-5", "", 206, 199995, 5, "bytes 199995-199999/" + size},
        {"past_end", {}, "bytes=200000-", "", 416, 0, 0, "bytes */" + size},
        {"several", {}, "bytes=0-1,5-6", "", 200, 0, bytes.size(), ""},
        {"same_etag",
         {},
         "bytes=70000-",
         "etag",
         206,
         70000,
         bytes.size() - 70000,
         "bytes 70000-199999/" + size},
        {"same_date",
         {},
         "bytes=70000-",
         "date",
         206,
         70000,
         bytes.size() - 70000,
         "bytes 70000-199999/" + size},
        {"other_version", {}, "bytes=70000-", "\"other\"", 200, 0, bytes.size(), ""},
        {"no_ranges", {"no_ranges"}, "bytes=70000-", "", 200, 0, bytes.size(), ""},
        {"no_validators", {"no_validators"}, "bytes=70000-", "\"x\"", 200, 0, bytes.size(), ""},
        // A careless server: serves the part whatever the If-Range says.
        {"new_validator",
         {"new_validator"},
         "bytes=70000-",
         "\"other\"",
         206,
         70000,
         bytes.size() - 70000,
         "bytes 70000-199999/" + size},
    };
    DevPortal portal(pki);
    Write(portal.FilesFolder() / "p.msi", bytes);
    // A plain request first records the file's validators, which the etag and date cases send back
    // as If-Range.
    const HttpsReply plain = Get({portal.Url("/files/p.msi")});
    ASSERT_EQ(plain.result, CURLE_OK) << plain.error;
    EXPECT_EQ(plain.Header("Accept-Ranges"), "bytes");
    ASSERT_TRUE(plain.Header("ETag").starts_with("\"")) << plain.Header("ETag");
    ASSERT_TRUE(plain.Header("Last-Modified").ends_with(" GMT")) << plain.Header("Last-Modified");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        portal.SetFaults({.files = c.faults});
        std::vector<std::string> headers;
        if (!c.range.empty()) headers.push_back("Range: " + c.range);
        // "etag" and "date" stand for the recorded validators. Any other text is sent as the
        // If-Range value itself.
        const std::string ifRange = c.ifRange == "etag"   ? plain.Header("ETag")
                                    : c.ifRange == "date" ? plain.Header("Last-Modified")
                                                          : c.ifRange;
        if (!ifRange.empty()) headers.push_back("If-Range: " + ifRange);

        const HttpsReply reply = Get({portal.Url("/files/p.msi"), headers});

        ASSERT_EQ(reply.result, CURLE_OK) << reply.error;
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.Header("Content-Range"), c.contentRange);
        EXPECT_TRUE(reply.body == bytes.substr(c.first, c.length)) << reply.body.size() << " bytes";
        // Only the no_ranges fault may leave out Accept-Ranges.
        const bool ranges = c.faults.empty() || c.faults.front() != "no_ranges";
        EXPECT_EQ(reply.Header("Accept-Ranges"), ranges ? "bytes" : "");
        // Only the no_validators fault removes both ETag and Last-Modified. Without them, even the
        // If-Range "x" cannot match, so the whole file is sent.
        const bool validators = c.faults.empty() || c.faults.front() != "no_validators";
        EXPECT_EQ(reply.Header("ETag").empty(), !validators);
        EXPECT_EQ(reply.Header("Last-Modified").empty(), !validators);
        const bool newValidator = !c.faults.empty() && c.faults.front() == "new_validator";
        if (validators) {
            // new_validator must send a different ETag from the plain reply's. Every other case
            // must send the same one.
            EXPECT_EQ(reply.Header("ETag") == plain.Header("ETag"), !newValidator);
        }
    }
}

// The connection is cut after so many bytes of the body, for so many answers; the data file
// written anew counts afresh.
TEST_F(FileServingTest, DropsTheConnectionAfterSoManyBytesSoManyTimes) {
    const std::string bytes = Pattern(300000);
    DevPortal portal(pki);
    Write(portal.FilesFolder() / "p.msi", bytes);
    // Cut after 100000 bytes for the first two answers. The third answer is whole.
    portal.SetFaults({.filesDropAfter = PortalDrop{100000, 2}});

    for (int answer = 1; answer <= 3; ++answer) {
        SCOPED_TRACE(answer);
        const HttpsReply reply = Get({portal.Url("/files/p.msi")});
        if (answer <= 2) {
            EXPECT_NE(reply.result, CURLE_OK);
            // A dropped answer still delivers exactly the first 100000 bytes before the client
            // sees the error.
            EXPECT_TRUE(reply.body == bytes.substr(0, 100000)) << reply.body.size() << " bytes";
        } else {
            EXPECT_EQ(reply.result, CURLE_OK) << reply.error;
            EXPECT_TRUE(reply.body == bytes);
        }
    }
    // A part is cut after so many bytes of its own.
    portal.SetFaults({.filesDropAfter = PortalDrop{1000, 1}});
    // The count applies to the part's own body. From offset 250000 only 1000 bytes arrive, and the
    // 206 status was already received.
    const HttpsReply part = Get({portal.Url("/files/p.msi"), {"Range: bytes=250000-"}});
    EXPECT_NE(part.result, CURLE_OK);
    EXPECT_EQ(part.status, 206);
    EXPECT_TRUE(part.body == bytes.substr(250000, 1000)) << part.body.size() << " bytes";
}

TEST_F(FileServingTest, RefusesNamesThatLeaveItsFolder) {
    DevPortal portal(pki);
    // Both files start with "not ", so a body containing that text would show that a refused path
    // leaked a file.
    Write(portal.Folder() / "secret.txt", "not for clients");
    Write(portal.FilesFolder() / "sub" / "inner.txt", "not reachable either");
    Write(portal.FilesFolder() / "a..b", "dots");
    struct Case {
        std::string path;
        long status;
    };
    // Any name with "..", including "a..b", is refused, as are slashes, whether plain or encoded
    // as %2f, and the empty name. An existing subfolder named without a slash is reported as
    // missing, 404, rather than refused.
    for (const Case& c :
         {Case{"/files/../secret.txt", 403}, Case{"/files/..", 403},
          Case{"/files/sub/inner.txt", 403}, Case{"/files/sub%2f..%2f..%2fsecret.txt", 403},
          Case{"/files/", 403}, Case{"/files/a..b", 403}, Case{"/files/missing.msi", 404},
          Case{"/files/sub", 404}}) {
        SCOPED_TRACE(c.path);
        // pathAsIs stops the client from collapsing the dot segments, so the portal receives the
        // path as written.
        const HttpsReply reply = Get({.url = portal.Url(c.path), .pathAsIs = true});
        ASSERT_EQ(reply.result, CURLE_OK) << reply.error;
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.contentType.rfind("text/html", 0), 0u);
        EXPECT_EQ(reply.body.find("not "), std::string::npos);
    }
    // The log shows the paths exactly as the client sent them.
    EXPECT_EQ(portal.Requests().front().Target(), "/files/../secret.txt");
}

TEST_F(DevPortalTest, LogShowsEachRequestAsSentWithTheSignatureMasked) {
    DevPortal portal(pki, WithHosts());
    const std::string now = Now();
    const std::string signature = Signature(kHostCode, now);

    Get({portal.Url("/portal/v3/device-configuration"),
         {"Accept:", "X-Quarn-Config-Code: " + kHostCode, "x-quarn-date:  " + now,
          "X-QUARN-SIGNATURE:" + signature, "X-Trace: one,  two"}});
    Get({portal.Url("/portal/v2/getInfo?step=2"), {"Accept:"}});

    const std::vector<LoggedRequest> requests = portal.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].requestLine, "GET /portal/v3/device-configuration HTTP/1.1");
    // Header names keep their case and values keep their spacing, as sent. The signature is
    // replaced by its length: 96 hex characters, from SHA-384's 48-byte digest.
    EXPECT_EQ(requests[0].headerLines,
              (std::vector<std::string>{
                  "Host: " + portal.Address(), "X-Quarn-Config-Code: " + kHostCode,
                  "x-quarn-date:  " + now, "X-QUARN-SIGNATURE:[masked, 96 characters]",
                  "X-Trace: one,  two"}));
    // Header lookup here finds the lower-case name and returns the value without the two leading
    // spaces.
    EXPECT_EQ(requests[0].Header("x-quarn-date"), now);
    EXPECT_EQ(requests[1].requestLine, "GET /portal/v2/getInfo?step=2 HTTP/1.1");
    EXPECT_EQ(requests[1].HeaderNames(), std::vector<std::string>{"Host"});
    // The signature must not appear anywhere in the log text.
    EXPECT_EQ(portal.LogText().find(signature), std::string::npos);
}

// devportal run by hand, as a demonstration would.
class DevPortalCommandTest : public DevPortalTest {
protected:
    struct Outcome {
        int status;
        std::string output;
    };
    // Runs the devportal binary through a shell with stderr merged into the captured output.
    // Status is -1 if the pipe cannot open or the process does not exit normally.
    static Outcome Run(const std::string& arguments) {
        const std::string command = std::string(QUARN_DEVPORTAL_PATH) + " " + arguments + " 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        Outcome outcome{-1, {}};
        if (pipe == nullptr) return outcome;
        char buffer[4096];
        // Reads until fread returns 0 at end of output, so the child has finished writing before
        // pclose waits on it.
        for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            outcome.output.append(buffer, read);
        }
        const int status = ::pclose(pipe);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return outcome;
    }
};

TEST_F(DevPortalCommandTest, RefusesToStartOnWhatItCannotUse) {
    // This portal holds its address and port 443, so a second start there must fail with "in use".
    DevPortal running(pki);
    const IssuedLeaf leaf = pki.IssueLeaf("spare", {.ipAddresses = {"127.0.0.1"}});
    const IssuedLeaf other = pki.IssueLeaf("other");
    const fs::path good = sandbox.Root() / "good.json";
    const fs::path typo = sandbox.Root() / "typo.json";
    std::ofstream(good.string()) << "{}";
    std::ofstream(typo.string()) << R"({"faults": {"time": "string_timestmp"}})";
    const fs::path bareDrop = sandbox.Root() / "bare-drop.json";
    std::ofstream(bareDrop.string()) << R"({"faults": {"files": "drop_after"}})";
    const fs::path noBytes = sandbox.Root() / "no-bytes.json";
    std::ofstream(noBytes.string()) << R"({"faults": {"files": [{"drop_after": {"times": 2}}]}})";
    const fs::path noTimes = sandbox.Root() / "no-times.json";
    std::ofstream(noTimes.string())
        << R"({"faults": {"files": [{"drop_after": {"bytes": 10, "times": 0}}]}})";
    const fs::path dropOnTime = sandbox.Root() / "drop-on-time.json";
    std::ofstream(dropOnTime.string())
        << R"({"faults": {"time": [{"drop_after": {"bytes": 10}}]}})";
    const auto arguments = [&](const std::string& address, const fs::path& key,
                               const fs::path& data) {
        return "--address " + address + " --port 443 --cert " + leaf.chain.string() + " --key " +
               key.string() + " --data " + data.string();
    };
    struct Case {
        std::string arguments;
        int status;
        std::string says;
    };
    // Bad arguments and bad data all exit with 2. A port already taken exits with 3. A key that
    // does not match the certificate and a drop_after fault on the time endpoint are also refused
    // before serving.
    const Case cases[] = {
        {arguments("0.0.0.0", leaf.key, good), 2, "loopback"},
        {arguments(running.Address(), leaf.key, typo), 2, "unknown fault \"string_timestmp\""},
        {arguments(running.Address(), leaf.key, sandbox.Root() / "none.json"), 2, "none.json"},
        {arguments(running.Address(), leaf.key, bareDrop), 2, "drop_after takes its byte count"},
        {arguments(running.Address(), leaf.key, noBytes), 2, "missing \"bytes\""},
        {arguments(running.Address(), leaf.key, noTimes), 2, "must be 1 or more"},
        {arguments(running.Address(), leaf.key, dropOnTime), 2, "unknown fault \"drop_after\""},
        {arguments(running.Address(), other.key, good), 2, "as the certificate's key"},
        {arguments(running.Address(), leaf.key, good), 3, "in use"},
        {"--address 127.0.0.1 --port 443", 2, "missing --cert"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Outcome outcome = Run(c.arguments);
        EXPECT_EQ(outcome.status, c.status) << outcome.output;
        EXPECT_NE(outcome.output.find(c.says), std::string::npos) << outcome.output;
    }
    EXPECT_EQ(Run("--help").status, 0);
}

}  // namespace
