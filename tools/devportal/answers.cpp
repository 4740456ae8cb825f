/*
 * Builds the development portal's answer to one HTTP request. AnswerTo strips the query, maps a
 * GET path to an endpoint and returns a fixed broken answer when PortalData lists such a fault for
 * it. Otherwise it shifts the clock by the configured offset and has AnswerOf call that endpoint's
 * builder, then splices the whole-answer faults into the JSON text. Every builder asks
 * PortalData::Has(endpoint, fault), and each fault bends one part of an otherwise good answer.
 * Host configuration must pass a code lookup, a RequestSigner signature and a date check; files
 * come from data.files with range, validator, redirect and drop options.
 */
#include "answers.h"

#include <strings.h>
#include <sys/stat.h>

#include <charconv>
#include <optional>

#include <openssl/crypto.h>
#include <nlohmann/json.hpp>

#include "portal/request_signer.h"

using namespace portal;

namespace devportal {
namespace {

using Json = nlohmann::ordered_json;

// Every JSON answer has status 200; refusals carry their code inside the body, not in the HTTP
// status.
TextAnswer JsonAnswer(const Json& body) {
    return TextAnswer{200, "application/json", body.dump()};
}

// The faults that stand in for the whole answer of their endpoint, whatever was asked.
const Answer* BrokenEndpoint(const PortalData& data, Endpoint endpoint) {
    // Built once and returned by pointer; AnswerTo copies the answer out. When several of these
    // faults are listed, Stall is checked first, then Html404, then NotJson.
    static const Answer stall = StallAnswer{};
    static const Answer missing = HtmlAnswer(404, "Not Found");
    static const Answer notJson = TextAnswer{
        200, "application/json", "<html><body>The portal is down for maintenance.</body></html>\n"};
    if (data.Has(endpoint, Fault::Stall)) return &stall;
    if (data.Has(endpoint, Fault::Html404)) return &missing;
    if (data.Has(endpoint, Fault::NotJson)) return &notJson;
    return nullptr;
}

Answer GetInfo(const PortalData& data) {
    const Endpoint endpoint = Endpoint::GetInfo;
    std::string base = data.baseUrl;
    if (data.Has(endpoint, Fault::HttpEndpoints) && base.rfind("https://", 0) == 0) {
        base.erase(4, 1);
    }
    // Each address is a plain JSON string, or an object {"url": ...} under ObjectForString.
    const auto url = [&](const char* path) {
        return data.Has(endpoint, Fault::ObjectForString) ? Json{{"url", base + path}}
                                                          : Json(base + path);
    };
    Json v3 = Json::object();
    // GuestOnly leaves out the host's device-configuration entry and HostOnly leaves out the guest
    // entry; device-get-time is always present.
    if (!data.Has(endpoint, Fault::GuestOnly)) {
        v3["device-configuration"] = url("/portal/v3/device-configuration");
    }
    if (!data.Has(endpoint, Fault::HostOnly)) {
        v3["guest"] = Json{{"get-configuration", url("/portal/v3/guest/get-configuration")}};
    }
    Json apiconfig;
    apiconfig["device-get-time"] = url("/portal/v2/time");
    apiconfig["v3"] = std::move(v3);
    return JsonAnswer(Json{{"apiconfig", std::move(apiconfig)}});
}

Answer Time(const PortalData& data, std::int64_t now) {
    // StringTimestamp sends the number as text, e.g. now 42 gives "42" instead of 42.
    if (data.Has(Endpoint::Time, Fault::StringTimestamp)) {
        return JsonAnswer(Json{{"timestamp", std::to_string(now)}});
    }
    return JsonAnswer(Json{{"timestamp", now}});
}

TextAnswer Refusal(int code, const std::string& message) {
    return JsonAnswer(Json{{"error_code", code}, {"message", message}});
}

// The answer a configuration request gets once it passed every check, with the faults of
// endpoint applied to it.
Json Configuration(const PortalData& data, Endpoint endpoint, const std::string& msi,
                   const std::string& mst) {
    // The error branches are tried in order; ErrorCodeStringZero sends "0" with no message, and
    // the plain case sends the integer 0.
    Json answer;
    if (data.Has(endpoint, Fault::Error403)) {
        answer["error_code"] = 403;
        answer["message"] = "access to this configuration is denied";
    } else if (data.Has(endpoint, Fault::ErrorCodeNotInteger)) {
        answer["error_code"] = "E12";
        answer["message"] = "internal portal error";
    } else if (data.Has(endpoint, Fault::ErrorCodeStringZero)) {
        answer["error_code"] = "0";
    } else {
        answer["error_code"] = 0;
    }
    if (!data.Has(endpoint, Fault::MissingMsi)) answer["MSI_location"] = msi;
    if (!data.Has(endpoint, Fault::MissingMst)) answer["MST_location"] = mst;
    return answer;
}

// Both values are cast to unsigned before subtracting, so wrap-around yields the true gap without
// signed overflow; e.g. a = 5 and b = -3: 5 - (2^64 - 3) mod 2^64 = 8.
std::uint64_t Distance(std::int64_t a, std::int64_t b) {
    return a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                 : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

// Checked in this order: the code, the signature, then the date, so a request without a date
// but signed over the empty message fails on the date.
Answer HostConfiguration(const Request& request, const PortalData& data, std::int64_t now) {
    // A missing code header and an unknown code both get 404. Past that check, code is non-null,
    // which the signer below relies on.
    const std::string* code = request.Header("x-quarn-config-code");
    const auto host = code != nullptr ? data.hosts.find(*code) : data.hosts.end();
    if (host == data.hosts.end()) return Refusal(404, "unknown configuration code");

    const std::string* date = request.Header("x-quarn-date");
    const std::string* signature = request.Header("x-quarn-signature");
    const RequestSigner signer(code->c_str());
    // The buffer holds two hex characters per digest byte plus a terminator. The date text, or ""
    // when the header is missing, is signed with no body.
    std::string expected(2 * std::size_t{signer.DigestSize()} + 1, '\0');
    const std::int32_t written = signer.SignHex(date != nullptr ? date->c_str() : "", nullptr, 0,
                                                expected.data(), expected.size());
    // Any count other than the full buffer, terminator included, is refused with 500; pop_back
    // then leaves only the hex digits.
    if (written != static_cast<std::int32_t>(expected.size())) {
        return Refusal(500, "the portal cannot sign for this code");
    }
    expected.pop_back();
    // Lengths are compared first, because CRYPTO_memcmp reads exactly the given number of bytes
    // from each side.
    const bool signatureMatches =
        signature != nullptr && signature->size() == expected.size() &&
        CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) == 0;
    if (!signatureMatches) return Refusal(401, "the request signature does not match");

    if (date == nullptr) return Refusal(408, "the request has no x-quarn-date");
    std::int64_t seconds = 0;
    const char* end = date->data() + date->size();
    // from_chars accepts a leading '-' but no '+', spaces or trailing text; "17x" stops at "x", so
    // stop != end and the request gets 408.
    const auto [stop, failure] = std::from_chars(date->data(), end, seconds);
    if (date->empty() || failure != std::errc() || stop != end) {
        return Refusal(408, "x-quarn-date is not a whole number of seconds");
    }
    const std::uint64_t away = Distance(seconds, now);
    // The tolerance is inclusive: a date exactly timeToleranceSeconds away is accepted.
    if (away > static_cast<std::uint64_t>(data.timeToleranceSeconds)) {
        return Refusal(408, "x-quarn-date is " + std::to_string(away) +
                                " seconds away from the portal's clock");
    }

    Json answer = Configuration(data, Endpoint::HostConfiguration, host->second.msiLocation,
                                host->second.mstLocation);
    // MissingKey leaves enrollment_key out while the rest of the answer stays intact.
    if (!data.Has(Endpoint::HostConfiguration, Fault::MissingKey)) {
        answer["enrollment_key"] = host->second.enrollmentKey;
    }
    return JsonAnswer(answer);
}

Answer GuestConfiguration(const PortalData& data) {
    // A portal without a guest entry refuses guest configuration; portal_url is added only to
    // guest answers.
    if (!data.guest) return Refusal(404, "this portal has no guest configuration");
    Json answer = Configuration(data, Endpoint::GuestConfiguration, data.guest->msiLocation,
                                data.guest->mstLocation);
    answer["portal_url"] = data.portalUrl;
    return JsonAnswer(answer);
}

TextAnswer Redirect(const std::string& location) {
    TextAnswer answer = HtmlAnswer(302, "Found");
    answer.location = location;
    return answer;
}

Answer File(const std::string& name, const Request& request, const PortalData& data) {
    // Empty names, names with a slash and names with ".." get 403 before the file system is
    // touched.
    if (name.empty() || name.find('/') != std::string::npos ||
        name.find("..") != std::string::npos) {
        return HtmlAnswer(403, "Forbidden");
    }
    if (!data.files) return HtmlAnswer(404, "Not Found");
    const std::filesystem::path path = *data.files / name;
    struct stat status {};
    // stat follows links; directories and other non-regular files get 404.
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return HtmlAnswer(404, "Not Found");
    }
    // One hop: the redirected request carries a query that the redirect does not repeat.
    if (data.Has(Endpoint::Files, Fault::Redirect) &&
        request.target.find('?') == std::string::npos) {
        return Redirect(data.baseUrl + "/files/" + name + "?redirected=1");
    }
    // Redirects to the http form of the same file with no query, on every request while the fault
    // is set.
    if (data.Has(Endpoint::Files, Fault::RedirectHttp)) {
        std::string base = data.baseUrl;
        if (base.rfind("https://", 0) == 0) base.erase(4, 1);
        return Redirect(base + "/files/" + name);
    }
    FileAnswer answer{path, data.Has(Endpoint::Files, Fault::Chunked)};
    if (const std::string* range = request.Header("Range")) answer.range = *range;
    if (const std::string* ifRange = request.Header("If-Range")) answer.ifRange = *ifRange;
    answer.ranges = !data.Has(Endpoint::Files, Fault::NoRanges);
    answer.validators = !data.Has(Endpoint::Files, Fault::NoValidators);
    answer.newValidator = data.Has(Endpoint::Files, Fault::NewValidator);
    // The shared counter is decremented on each request, and fetch_sub returns the value before
    // that; with left at 2, the first two answers are cut after dropAfter->bytes and later ones
    // are served whole.
    if (data.Has(Endpoint::Files, Fault::DropAfter) && data.dropAfter &&
        data.dropAfter->left->fetch_sub(1) > 0) {
        answer.dropAfter = data.dropAfter->bytes;
    }
    return answer;
}

}  // namespace

// Header names match case-insensitively and the first match wins; the pointer refers into the
// request's headers.
const std::string* Request::Header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (::strcasecmp(key.c_str(), name.c_str()) == 0) return &value;
    }
    return nullptr;
}

// The body is a minimal page whose title is "<status> <title>", e.g. "404 Not Found".
TextAnswer HtmlAnswer(unsigned status, const std::string& title) {
    return TextAnswer{status, "text/html; charset=utf-8",
                      "<!DOCTYPE html>\n<html><head><title>" + std::to_string(status) + " " +
                          title + "</title></head><body><h1>" + title + "</h1></body></html>\n"};
}

namespace {

// An otherwise good JSON answer with one member more, "extra", written as text: a tree that deep
// would overflow the portal's own stack, were it built.
Answer WithExtraMember(Answer answer, const std::string& extra) {
    // Only text answers whose body ends in '}' are changed; file, stall and other answers pass
    // through untouched.
    auto* text = std::get_if<TextAnswer>(&answer);
    if (text == nullptr || text->body.size() < 2 || text->body.back() != '}') return answer;
    text->body.pop_back();
    text->body += ",\"extra\":" + extra + "}";
    return answer;
}

Answer WithFaultsOfTheWholeAnswer(Answer answer, const PortalData& data, Endpoint endpoint) {
    // The nesting fault adds 100000 '[' followed by 100000 ']'; the oversize fault adds a 2 << 20
    // = 2097152-character string.
    constexpr std::size_t kDepth = 100000;
    constexpr std::size_t kBytes = 2 << 20;
    if (data.Has(endpoint, Fault::DeepNesting)) {
        answer =
            WithExtraMember(std::move(answer), std::string(kDepth, '[') + std::string(kDepth, ']'));
    }
    if (data.Has(endpoint, Fault::Oversized)) {
        answer = WithExtraMember(std::move(answer), "\"" + std::string(kBytes, 'x') + "\"");
    }
    return answer;
}

Answer AnswerOf(const Request& request, const PortalData& data, Endpoint endpoint,
                const std::string& path, std::int64_t now) {
    // AnswerTo picks Files only for paths starting with "/files/", so the substr here always has
    // that prefix to drop.
    const std::string filesPrefix = "/files/";
    switch (endpoint) {
        case Endpoint::GetInfo:
            return GetInfo(data);
        case Endpoint::Time:
            return Time(data, now);
        case Endpoint::HostConfiguration:
            return HostConfiguration(request, data, now);
        case Endpoint::GuestConfiguration:
            return GuestConfiguration(data);
        case Endpoint::Files:
            return File(path.substr(filesPrefix.size()), request, data);
    }
    // Reached only for an endpoint value that matches none of the cases above.
    return HtmlAnswer(404, "Not Found");
}

}  // namespace

Answer AnswerTo(const Request& request, const PortalData& data, std::int64_t secondsNow) {
    // The query is cut before matching, e.g. "/files/a.msi?redirected=1" matches as
    // "/files/a.msi"; File still sees the full target for its one-hop redirect check.
    const std::string path = request.target.substr(0, request.target.find('?'));
    const std::string filesPrefix = "/files/";
    std::optional<Endpoint> endpoint;
    // Methods other than GET get 404. Any path under /files/ counts as a file request, even
    // "/files/" alone, which File refuses with 403.
    if (request.method == "GET") {
        if (path == "/portal/v2/getInfo") endpoint = Endpoint::GetInfo;
        if (path == "/portal/v2/time") endpoint = Endpoint::Time;
        if (path == "/portal/v3/device-configuration") endpoint = Endpoint::HostConfiguration;
        if (path == "/portal/v3/guest/get-configuration") endpoint = Endpoint::GuestConfiguration;
        if (path.rfind(filesPrefix, 0) == 0) endpoint = Endpoint::Files;
    }
    if (!endpoint) return HtmlAnswer(404, "Not Found");
    // A broken endpoint's answer skips the clock, all checks and the whole-answer faults.
    if (const Answer* broken = BrokenEndpoint(data, *endpoint)) return *broken;

    // The offset is applied once here, so Time and HostConfiguration see the same shifted clock.
    const std::int64_t now = secondsNow + data.clockOffsetSeconds;
    return WithFaultsOfTheWholeAnswer(AnswerOf(request, data, *endpoint, path, now), data,
                                      *endpoint);
}

}  // namespace devportal
