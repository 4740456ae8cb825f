/*
 * Entry point of the portal: it reads the options (as "--name value" or "--name=value"), checks
 * that the required ones are there, that the address is a loopback one and the port in range, then
 * builds the data source, the request log and the server in that order and runs the server until
 * it returns. Every failure becomes one of the exit statuses below: problems with arguments, data,
 * certificate or key give 2, a taken address 3, anything else 1. SIGPIPE is ignored before any
 * connection exists, so a write to a peer that has left fails with an error instead of ending the
 * process.
 */
#include <arpa/inet.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <string>
#include <system_error>

#include "portal_data.h"
#include "request_log.h"
#include "server.h"

namespace {

// Exit statuses, as promised by the help text; tests may depend on these exact values.
constexpr int kStopped = 0;
constexpr int kFailed = 1;
constexpr int kUnusable = 2;
constexpr int kAddressInUse = 3;

// Printed by --help. It states what the portal does, so it has to be kept in step with the parser
// in portal_data.cpp (the top-level members accepted, kEndpointNames, kFaultNames and its
// exclusion groups).
constexpr const char* kHelp =
    R"(devportal: a portal for development and tests, over HTTPS on a loopback address.

usage: devportal --address IP --port N --cert CHAIN.pem --key KEY.pem --data PORTAL.json [--log FILE]
       devportal --help

  --address IP   a loopback address (127.0.0.0/8 or ::1); any other is refused
  --port N       the TCP port, 443 as a rule
  --cert FILE    PEM: the server's certificate, then its intermediate
  --key FILE     PEM: the certificate's private key
  --data FILE    the portal's data, JSON (below)
  --log FILE     where every request is appended (below); none without it

Once it accepts connections it prints "listening on https://IP:PORT" to standard output. It serves
each connection on a thread of its own (TLS 1.2 or later) until SIGTERM or SIGINT, which cut every
open connection and end it with status 0. Status 2: unusable arguments, data, certificate or key;
3: the address and port are taken; 1: any other failure.

ENDPOINTS (GET only; the query string is ignored; anything else: 404 with an HTML page)
  /portal/v2/getInfo
      {"apiconfig":{"device-get-time":"BASE/portal/v2/time",
                    "v3":{"device-configuration":"BASE/portal/v3/device-configuration",
                          "guest":{"get-configuration":"BASE/portal/v3/guest/get-configuration"}}}}
      BASE is base_url: https://IP, with :PORT unless the port is 443.
  /portal/v2/time
      {"timestamp":SECONDS}, the portal's clock in seconds since 1970 (clock_offset_seconds added).
  /portal/v3/device-configuration   (a host's configuration)
      Checks, in this order, the request headers
        x-quarn-config-code  one of the codes under "hosts"         else error_code 404
        x-quarn-signature    the lowercase hex request signature of  else error_code 401
                             the code over the x-quarn-date value
                             (over "" when there is none)
        x-quarn-date         present, whole seconds since 1970,      else error_code 408
                             within time_tolerance_seconds of the
                             portal's clock
      A refusal is HTTP 200 with {"error_code":N,"message":"..."}. A request that passes gets
      {"error_code":0,"MSI_location":...,"MST_location":...,"enrollment_key":...}.
  /portal/v3/guest/get-configuration   (no headers needed)
      {"error_code":0,"MSI_location":...,"MST_location":...,"portal_url":...}; error_code 404
      when the data has no "guest".
  /files/NAME
      The file NAME of the "files" folder, streamed with its Content-Length. A NAME holding "/"
      or ".." gets 403, a missing file 404 (both with an HTML page). Every file answer carries
      "Accept-Ranges: bytes", a strong ETag (from the file's inode, size and time) and its
      Last-Modified. One range ("Range: bytes=A-", "bytes=A-B" or "bytes=-N") gets 206 with its
      Content-Range, a range starting past the end 416; several ranges, or an If-Range that
      names neither the ETag nor the Last-Modified, get the whole file (200).

DATA FILE
  Read at start and again before a request whenever it changed, so a test can switch faults
  while the portal runs: replace it whole (write a new file, then rename it over the old). A
  file that cannot be used stops the start (status 2), or later gets every request HTTP 500
  with the reason. Every member is optional; unknown members are refused, so a typo shows.

  {
    "base_url": "https://127.1.2.3",          // default: from --address and --port
    "portal_url": "/portal/",                 // the guest answer's portal_url (default shown)
    "files": "packages",                      // folder for /files/; relative to the data file
    "time_tolerance_seconds": 300,
    "clock_offset_seconds": 0,                // added to the clock of /time and of the checks
    "hosts": {
      "0712345678901234567890123456789012345602": {
        "enrollment_key": "EK-1", "MSI_location": "/files/host.msi", "MST_location": "/files/host.mst"
      }
    },
    "guest": { "MSI_location": "/files/guest.msi", "MST_location": "/files/guest.mst" },
    "faults": { "getInfo": "host_only", "host_configuration": ["missing_mst", "missing_key"] }
  }
  (The file itself takes no comments.) A location or portal_url that starts with "/" is taken
  on base_url. A host code must give a valid request signer.

FAULTS ("faults": endpoint -> a fault name or a list of them)
  endpoints: getInfo, time, host_configuration, guest_configuration, files
  stall                   every endpoint: no answer; the connection stays open until the client
                          leaves or the portal stops
  html_404                every endpoint: HTTP 404 with an HTML page
  not_json                all but files: HTTP 200, application/json, with a body that is not JSON
  object_for_string       getInfo: each URL member is {"url":"..."} instead of a string
  http_endpoints          getInfo: the URLs start with http://
  host_only, guest_only   getInfo: v3 carries only that kind's configuration member
  numeric_timestamp       time: "timestamp" is a number (as without faults)
  string_timestamp        time: "timestamp" is a string of digits
  error_403               configurations: "error_code":403 with a message, the locations still there
  error_code_string_zero  configurations: "error_code":"0", a string
  error_code_not_integer  configurations: "error_code":"E12" with a message, the locations still there
  missing_msi             configurations: no MSI_location
  missing_mst             configurations: no MST_location
  missing_key             host_configuration: no enrollment_key
  chunked                 files: the body in chunks ("Transfer-Encoding: chunked"), no length
  redirect                files: 302 to the same file with "?redirected=1", which is then served
  redirect_http           files: 302 to the same file on an http:// URL
  {"drop_after": {"bytes": N, "times": K}}
                          files: the connection is cut (no TLS close) after N bytes of the
                          body of each of the next K file answers (times: 1 unless given), then
                          answers are whole again; writing the data file anew counts afresh
  no_ranges               files: no Accept-Ranges, and Range is ignored (always 200)
  no_validators           files: no ETag and no Last-Modified (an If-Range then never matches)
  new_validator           files: every answer has an ETag and Last-Modified of its own, as if the
                          file changed between requests, and If-Range is not checked (a range is
                          served from whatever the file is now)
  deep_nesting            all but files: the usual answer with one more member, nested 100,000
                          arrays deep
  oversized               all but files: the usual answer with one more member, a 2 MiB string
  stall, html_404 and not_json stand in for every answer of their endpoint; the others change
  what a request that passes the checks gets. Faults of one line above ("host_only, guest_only"),
  the timestamp pair, the three error_code faults, the two redirects, no_validators/new_validator,
  and stall/html_404/not_json exclude each other. A list may hold drop_after beside names:
  "files": ["no_ranges", {"drop_after": {"bytes": 1048576, "times": 2}}].

REQUEST LOG
  For each request, once its header has arrived and before it is answered: the request line,
  then each header line as received (wire order, original case, CRLF dropped), then an empty
  line; entries follow in the order the requests arrived and are written whole. The value of
  x-quarn-signature is replaced by "[masked, N characters]", N being its length; the blanks
  around it stay as they came.
)";

bool IsLoopback(const std::string& address) {
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// IPv6 literals need brackets inside a URL: "::1" becomes "[::1]". A colon is enough to tell them
// apart, because a dotted IPv4 address never holds one.
std::string Host(const std::string& address) {
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

// Returns kUnusable so that main can write `return Usage(...)` in a single step.
int Usage(const std::string& problem) {
    std::cerr << "devportal: " << problem << " (devportal --help tells more)" << std::endl;
    return kUnusable;
}

}  // namespace

// Options are handled left to right, and the first problem found ends the run. For example, in
// "--bogus x --help" the unknown option is reported before --help is ever reached.
int main(int argc, char** argv) {
    std::map<std::string, std::string> options;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name == "--help" || name == "-h") {
            std::cout << kHelp;
            return kStopped;
        }
        std::string value;
        // "--port=8443" splits into name "--port" and value "8443". Without '=', the next argument
        // is taken as the value even when it starts with "--", so "--cert --key" makes "--key" the
        // certificate path.
        if (const auto equals = name.find('='); equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            return Usage(name + " needs a value");
        }
        // The name is checked only after its value has been consumed. That way an unknown option's
        // value is not mistaken for the next option.
        if (name != "--address" && name != "--port" && name != "--cert" && name != "--key" &&
            name != "--data" && name != "--log") {
            return Usage("unknown option " + name);
        }
        // A repeated option keeps its last value.
        options[name] = value;
    }
    // --log is the only optional option. Because options["--log"] inserts an empty string when it
    // is absent, RequestLog is then handed "".
    for (const char* required : {"--address", "--port", "--cert", "--key", "--data"}) {
        if (options.count(required) == 0) return Usage(std::string("missing ") + required);
    }
    const std::string address = options["--address"];
    if (!IsLoopback(address)) return Usage("--address must be a loopback address");
    char* end = nullptr;
    // strtoul skips leading blanks and accepts a sign. "-1" wraps to a huge value and fails the
    // 65535 test, "443x" leaves end on 'x', and an empty value is caught explicitly, since strtoul
    // would turn it into 0 without complaint.
    const unsigned long port = std::strtoul(options["--port"].c_str(), &end, 10);
    if (options["--port"].empty() || *end != '\0' || port == 0 || port > 65535) {
        return Usage("--port must be 1 to 65535");
    }
    std::signal(SIGPIPE, SIG_IGN);

    try {
        const std::string portSuffix = ":" + std::to_string(port);
        // The data file is read here, before the server exists, so a bad file gives status 2
        // without the port ever being opened.
        devportal::DataSource data(options["--data"],
                                   "https://" + Host(address) + (port == 443 ? "" : portSuffix));
        devportal::RequestLog log(options["--log"]);
        devportal::Server server(
            devportal::ServerSettings{address, static_cast<std::uint16_t>(port), options["--cert"],
                                      options["--key"]},
            data, log);
        // Printed only after the server has been constructed. std::endl flushes, so a parent
        // process reading a pipe sees the line at once.
        std::cout << "listening on https://" << Host(address) << portSuffix << std::endl;
        // Blocks until the server stops; a normal return means status 0.
        server.Run();
        return kStopped;
    } catch (const devportal::DataError& error) {
        std::cerr << "devportal: " << error.what() << std::endl;
        return kUnusable;
    } catch (const devportal::StartError& error) {
        std::cerr << "devportal: " << error.what() << std::endl;
        // Only a start failure that reports the address as taken maps to 3; every other start
        // failure is treated as unusable certificate, key or arguments.
        return error.AddressInUse() ? kAddressInUse : kUnusable;
    } catch (const std::system_error& error) {
        std::cerr << "devportal: " << error.what() << std::endl;
        return kUnusable;
    } catch (const std::exception& error) {
        std::cerr << "devportal: " << error.what() << std::endl;
        return kFailed;
    }
}
