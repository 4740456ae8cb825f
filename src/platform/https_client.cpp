#include "platform/https_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "platform/x509_encoding.h"

namespace {

using platform::EncodedCertificate;
using platform::Encode;

// What the certificate check of one transfer judges against; outlives the transfer's handshakes.
struct CertificateCheckTarget {
    std::string hostName;
    const platform::ServerCertificateJudge* judge;
};

// The certificates the server sent besides its own; they only help to find issuers.
std::vector<EncodedCertificate> Presented(X509_STORE_CTX* context, X509* leaf) {
    std::vector<EncodedCertificate> presented;
    STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(context);
    for (int i = 0; sent != nullptr && i < sk_X509_num(sent); ++i) {
        X509* certificate = sk_X509_value(sent, i);
        if (X509_cmp(certificate, leaf) != 0) presented.push_back(Encode(certificate));
    }
    return presented;
}

}  // namespace

// Judges the server's certificate in place of the TLS library's own chain check; 1 accepts it, 0
// fails the handshake. Threads: the transfer's; transfers on several threads may call it at once.
int SSL_Cert_Verify_Callback(X509_STORE_CTX* context, void* target) {
    // The judgement meets expected failures (no cached list, say) that leave entries in the TLS
    // library's error queue; the transfer library reads the first entry to tell a rejected
    // certificate from a broken connection, so none of them may outlive the callback.
    ERR_set_mark();
    const auto& check = *static_cast<const CertificateCheckTarget*>(target);
    X509* const leaf = X509_STORE_CTX_get0_cert(context);
    const EncodedCertificate encoded = leaf != nullptr ? Encode(leaf) : EncodedCertificate{};
    const std::vector<EncodedCertificate> presented =
        encoded.empty() ? std::vector<EncodedCertificate>{} : Presented(context, leaf);
    const bool verified = check.judge->Accept(encoded, presented, check.hostName);
    // The handshake takes this context's error as its verification result: the transfer library
    // fails on anything but "OK" even when the callback accepted, and reports a rejection as a
    // peer verification failure only when the error says so.
    X509_STORE_CTX_set_error(context, verified ? X509_V_OK : X509_V_ERR_CERT_REJECTED);
    ERR_pop_to_mark();
    return verified ? 1 : 0;
}

// TLS context hook of every HTTPS transfer: replaces the TLS library's own chain check by
// SSL_Cert_Verify_Callback, with target (a CertificateCheckTarget) as its argument.
CURLcode InstallCertificateCheck(CURL*, void* sslContext, void* target) {
    SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext), &SSL_Cert_Verify_Callback, target);
    return CURLE_OK;
}

namespace platform {
namespace {

struct MemoryBody {
    std::string* body;
    std::size_t keepBytes;
};

std::size_t KeepInMemory(char* data, std::size_t size, std::size_t count, void* target) {
    auto& memory = *static_cast<MemoryBody*>(target);
    const std::size_t room = memory.keepBytes - std::min(memory.body->size(), memory.keepBytes);
    memory.body->append(data, std::min(room, size * count));
    return size * count;
}

// The file a body streams into; -1 when it could not be opened.
struct FileBody {
    int fd;
};

// Each piece goes to the file as it comes, in one write: through a stream buffer, a piece of a
// TLS record took two writes, and the writes were a good part of a large download's time.
std::size_t WriteToFile(char* data, std::size_t size, std::size_t count, void* target) {
    const int fd = static_cast<FileBody*>(target)->fd;
    const std::size_t bytes = size * count;
    std::size_t written = 0;
    while (fd >= 0 && written < bytes) {
        const ssize_t result = write(fd, data + written, bytes - written);
        if (result < 0 && errno == EINTR) continue;
        if (result <= 0) break;
        written += static_cast<std::size_t>(result);
    }
    return written;
}

// One transfer by the client's recipe: its own handle and connection.
// Threads: one thread. Owns its handle and header list; borrows the request and the observer.
class Transfer {
public:
    Transfer(const HttpsRequest& request, const ServerCertificateJudge& judge, TransferObserver* observer)
        : m_request(request),
          m_observer(observer),
          m_check{request.certificateName.empty() ? HttpsClient::HostName(request.url) : request.certificateName,
                  &judge},
          m_handle(HasName() ? curl_easy_init() : nullptr) {}

    ~Transfer() {
        if (m_handle != nullptr) curl_easy_cleanup(m_handle);
        curl_slist_free_all(m_headers);
    }

    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    bool HasName() const { return !m_check.hostName.empty(); }
    // Whether Perform will transfer at all.
    bool Ready() const { return m_handle != nullptr; }

    // The body goes to write with target; reportChunks tells the observer of a body without length.
    TransferResult Perform(curl_write_callback write, void* target, bool reportChunks) {
        // Without a name the certificate check would have nothing to hold the server to.
        if (!HasName()) return Result(CURLE_URL_MALFORMAT);
        if (!Ready()) return Result(CURLE_FAILED_INIT);
        SetOptions();
        curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, write);
        curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, target);
        if (reportChunks) {
            curl_easy_setopt(m_handle, CURLOPT_HEADERFUNCTION, &Transfer::ReportChunks);
            curl_easy_setopt(m_handle, CURLOPT_HEADERDATA, this);
        }
        return Result(curl_easy_perform(m_handle));
    }

private:
    static TransferResult Result(CURLcode code) {
        return {static_cast<std::int32_t>(code), code == CURLE_OK ? std::string() : curl_easy_strerror(code)};
    }

    void SetOptions() {
        for (const auto& header : m_request.headers) m_headers = curl_slist_append(m_headers, header.c_str());
        curl_easy_setopt(m_handle, CURLOPT_URL, m_request.url.c_str());
        if (m_request.explicitGet) curl_easy_setopt(m_handle, CURLOPT_HTTPGET, 1L);
        if (m_headers != nullptr) curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, m_headers);
        curl_easy_setopt(m_handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(m_handle, CURLOPT_XFERINFOFUNCTION, &Transfer::ReportProgress);
        curl_easy_setopt(m_handle, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
        if (m_request.timeoutMs > 0) curl_easy_setopt(m_handle, CURLOPT_TIMEOUT_MS, m_request.timeoutMs);
        if (m_request.failOnHttpError) curl_easy_setopt(m_handle, CURLOPT_FAILONERROR, 1L);
        if (m_request.followRedirects) {
            curl_easy_setopt(m_handle, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(m_handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        }
        curl_easy_setopt(m_handle, CURLOPT_PROTOCOLS_STR, m_request.allowPlainHttp ? "http,https" : "https");
        curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYPEER, 1L);
        // The judge alone decides, against the trust store its chain engine read once. The
        // transfer library would otherwise parse its whole CA bundle again for every handshake,
        // which took longer than the handshake itself, only for a check that never runs.
        curl_easy_setopt(m_handle, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(m_handle, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(m_handle, CURLOPT_SSL_CTX_FUNCTION, &InstallCertificateCheck);
        curl_easy_setopt(m_handle, CURLOPT_SSL_CTX_DATA, &m_check);
    }

    static int ReportProgress(void* self, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
        TransferObserver* observer = static_cast<Transfer*>(self)->m_observer;
        return observer == nullptr || observer->Progress(total, received) ? 0 : 1;
    }

    // A chunked body has no known length, which the observer learns as a total of -1. Never stops
    // the transfer.
    static std::size_t ReportChunks(char* data, std::size_t size, std::size_t count, void* self) {
        const std::string_view line(data, size * count);
        TransferObserver* observer = static_cast<Transfer*>(self)->m_observer;
        if (observer != nullptr && line.find("Transfer-Encoding: chunked") != std::string_view::npos) {
            observer->Progress(-1, 0);
        }
        return size * count;
    }

    const HttpsRequest& m_request;
    TransferObserver* const m_observer;
    const CertificateCheckTarget m_check;
    CURL* const m_handle;
    curl_slist* m_headers = nullptr;
};

}  // namespace

HttpsClient::HttpsClient(std::shared_ptr<const ServerCertificateJudge> judge) : m_judge(std::move(judge)) {}

TransferResult HttpsClient::FetchToMemory(const HttpsRequest& request, std::string& body, std::size_t keepBytes,
                                          TransferObserver* observer) const {
    MemoryBody memory{&body, keepBytes};
    return Transfer(request, *m_judge, observer).Perform(&KeepInMemory, &memory, false);
}

TransferResult HttpsClient::FetchToFile(const HttpsRequest& request, const std::string& path,
                                        TransferObserver* observer) const {
    Transfer transfer(request, *m_judge, observer);
    // A transfer that cannot start leaves no file behind.
    FileBody file{transfer.Ready() ? open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                                   : -1};
    const TransferResult result = transfer.Perform(&WriteToFile, &file, true);
    if (file.fd >= 0) close(file.fd);
    return result;
}

std::string HttpsClient::HostName(const std::string& url) {
    // Read as the transfer library reads the URL when it connects, so the name judged is the name
    // connected to, whatever the case of the scheme.
    CURLU* parts = curl_url();
    if (parts == nullptr) return {};
    std::string host;
    char* text = nullptr;
    if (curl_url_set(parts, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) ==
            CURLUE_OK &&
        curl_url_get(parts, CURLUPART_HOST, &text, 0) == CURLUE_OK) {
        host = text;
    }
    curl_free(text);
    curl_url_cleanup(parts);
    // An IPv6 address comes in brackets; the certificate names it without them.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

}  // namespace platform
