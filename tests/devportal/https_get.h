#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <curl/curl.h>

// A GET over real TLS with libcurl, trusting only the file SSL_CERT_FILE names.
struct HttpsGet {
    std::string url;
    std::vector<std::string> headers{};  // "Name: value"; "Name:" drops one curl would send
    bool pathAsIs = false;               // send "/../" as written
    std::string crlFile{};               // PEM CRLs for the whole chain; none when empty
    std::chrono::milliseconds timeout{10000};
};

struct HttpsReply {
    CURLcode result = CURLE_OK;
    std::string error;  // curl's words when result is not CURLE_OK
    long status = 0;
    std::string contentType;
    curl_off_t contentLength = -1;
    std::string body;
    std::vector<std::string> headerLines;  // of the answer, without their line ends

    // The value of the first header of that name (any case); empty when there is none.
    std::string Header(const std::string& name) const;
};

HttpsReply Get(const HttpsGet& request);
