/*
 * Performs one HTTPS GET with libcurl and gathers the whole reply in memory. The two callbacks
 * append body chunks and header lines into the reply while curl_easy_perform runs. Status, content
 * type and length are read back afterwards, and Header searches the kept lines by name.
 */
#include "devportal/https_get.h"

#include <strings.h>

#include <cstdlib>
#include <memory>

namespace {

// Returning size * count tells curl that every byte was taken; a smaller count would make curl
// abort the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// The blank line that ends the headers is kept as an empty string once its CR LF is stripped.
std::size_t CollectHeader(char* data, std::size_t size, std::size_t count, void* lines) {
    std::string line(data, size * count);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    static_cast<std::vector<std::string>*>(lines)->push_back(line);
    return size * count;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

HttpsReply Get(const HttpsGet& request) {
    // This is a static, so curl_global_init runs on the first call only and its result serves
    // every later call.
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    HttpsReply reply;
    reply.result = initialised;
    if (initialised != CURLE_OK) return reply;

    const std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const std::string& header : request.headers) {
        // curl_slist_append takes the released list and reset owns the head it returns, so the
        // deleter frees the whole list once.
        headers.reset(curl_slist_append(headers.release(), header.c_str()));
    }
    char error[CURL_ERROR_SIZE] = {};
    const char* trusted = std::getenv("SSL_CERT_FILE");
    curl_easy_setopt(curl.get(), CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CAINFO, trusted != nullptr ? trusted : "");
    curl_easy_setopt(curl.get(), CURLOPT_CAPATH, nullptr);
    if (!request.crlFile.empty())
        curl_easy_setopt(curl.get(), CURLOPT_CRLFILE, request.crlFile.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_PATH_AS_IS, request.pathAsIs ? 1L : 0L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    // Keeps curl from using signals for its timeout, which matters when requests run on threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, CollectHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &reply.headerLines);

    reply.result = curl_easy_perform(curl.get());
    reply.error = error;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    const char* type = nullptr;
    if (curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_TYPE, &type) == CURLE_OK &&
        type != nullptr) {
        reply.contentType = type;
    }
    curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &reply.contentLength);
    return reply;
}

// The colon must follow the name directly: "Content-Type" matches "content-type: text/html" (colon
// at 12, value from 13, giving "text/html") but never the status line. Only spaces after the colon
// are skipped.
std::string HttpsReply::Header(const std::string& name) const {
    for (const std::string& line : headerLines) {
        if (line.size() > name.size() && line[name.size()] == ':' &&
            ::strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
            const std::size_t value = line.find_first_not_of(' ', name.size() + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    }
    return {};
}
