#include "platform/https_client.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "platform/download_file.h"
#include "platform/x509_encoding.h"

namespace {

using platform::Encode;
using platform::EncodedCertificate;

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
    SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext), &SSL_Cert_Verify_Callback,
                                     target);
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

std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool SameName(std::string_view name, std::string_view wanted) {
    return name.size() == wanted.size() &&
           std::equal(name.begin(), name.end(), wanted.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

std::optional<std::uint64_t> Number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// The fields of an answer's header that a continued body is judged by. Each status line starts
// it afresh, so after redirects it holds the final answer's.
struct AnswerHeader {
    long status = 0;
    std::string entityTag;  // strong only: a weak one cannot vouch for single bytes
    std::string lastModified;
    std::string contentRange;
    std::int64_t contentLength = -1;

    void Take(std::string_view line) {
        if (line.rfind("HTTP/", 0) == 0) {
            *this = AnswerHeader{};
            const std::size_t space = line.find(' ');
            if (space != std::string_view::npos) {
                status = static_cast<long>(Number(line.substr(space + 1, 3)).value_or(0));
            }
            return;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view name = Trimmed(line.substr(0, colon));
        const std::string_view value = Trimmed(line.substr(colon + 1));
        if (SameName(name, "ETag")) entityTag = value.rfind("W/", 0) == 0 ? "" : std::string(value);
        if (SameName(name, "Last-Modified")) lastModified = value;
        if (SameName(name, "Content-Range")) contentRange = value;
        if (SameName(name, "Content-Length")) {
            const auto length = Number(value);
            contentLength =
                length && *length <= INT64_MAX ? static_cast<std::int64_t>(*length) : -1;
        }
    }
};

// "bytes FIRST-LAST/TOTAL", TOTAL possibly "*".
struct ContentRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    std::optional<std::uint64_t> total;
};

std::optional<ContentRange> ParseContentRange(std::string_view text) {
    if (text.rfind("bytes ", 0) != 0) return std::nullopt;
    text.remove_prefix(6);
    const std::size_t dash = text.find('-');
    const std::size_t slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    const auto first = Number(text.substr(0, dash));
    const auto last = Number(text.substr(dash + 1, slash - dash - 1));
    if (!first || !last || *last < *first) return std::nullopt;
    ContentRange range{*first, *last, std::nullopt};
    if (text.substr(slash + 1) != "*") {
        range.total = Number(text.substr(slash + 1));
        if (!range.total || *range.total <= *last) return std::nullopt;
    }
    return range;
}

// Where a body goes into a file, as the answer decides once its first data (or its end) comes:
// from the file's start, or after the bytes the file already holds. A file that is not open
// takes nothing. Threads: the transfer's. Borrows the file, the held body and the header.
class FileReceiver {
public:
    FileReceiver(platform::DownloadFile& file, platform::HeldBody& held, std::uint64_t asked,
                 const AnswerHeader& header)
        : m_file(file), m_held(held), m_asked(asked), m_header(header) {}

    std::size_t Write(const char* data, std::size_t bytes) {
        Decide();
        if (m_answer == platform::BodyAnswer::Mismatch) return 0;
        const std::size_t written = m_file.Write(data, bytes);
        m_held.bytes += written;
        return written;
    }

    void Decide() {
        if (m_answer) return;
        if (m_asked == 0) {
            TakeWhole(platform::BodyAnswer::Whole);
        } else if (m_header.status == 206) {
            if (IsTheRest()) {
                m_answer = platform::BodyAnswer::Rest;
                if (const auto range = ParseContentRange(m_header.contentRange);
                    range && range->total) {
                    m_held.total = static_cast<std::int64_t>(*range->total);
                }
                if (m_file.IsOpen() && !m_file.Seek(m_asked)) Close();
            } else {
                m_answer = platform::BodyAnswer::Mismatch;
            }
        } else {
            // The server sends the whole body: the held bytes may be of another one.
            if (m_file.IsOpen() && (!m_file.Truncate(0) || !m_file.Seek(0))) Close();
            TakeWhole(platform::BodyAnswer::WholeAgain);
        }
    }

    void Close() { m_file.Close(); }

    platform::BodyAnswer Answer() const { return m_answer.value_or(platform::BodyAnswer::Whole); }

    // The counts of this answer as counts of the whole body.
    std::pair<std::int64_t, std::int64_t> WholeBody(std::int64_t total,
                                                    std::int64_t received) const {
        const auto asked = static_cast<std::int64_t>(m_asked);
        if (m_asked == 0 || m_answer == platform::BodyAnswer::WholeAgain) return {total, received};
        if (m_answer == platform::BodyAnswer::Rest)
            return {total > 0 ? total + asked : 0, received + asked};
        return {std::max<std::int64_t>(m_held.total, 0), asked};
    }

private:
    void TakeWhole(platform::BodyAnswer answer) {
        m_answer = answer;
        m_held = platform::HeldBody{0, m_header.contentLength, m_header.entityTag,
                                    m_header.lastModified};
    }

    // The part sent starts where the held bytes end, runs to the body's end, and is of the same
    // body: the validator asked with is the answer's too (a server may honour the range and not
    // the condition).
    bool IsTheRest() const {
        const std::optional<ContentRange> range = ParseContentRange(m_header.contentRange);
        if (!range || range->first != m_asked) return false;
        if (range->total && *range->total != range->last + 1) return false;
        if (range->total && m_held.total >= 0 &&
            *range->total != static_cast<std::uint64_t>(m_held.total)) {
            return false;
        }
        const bool byTag = !m_held.entityTag.empty();
        return byTag ? m_header.entityTag == m_held.entityTag
                     : m_header.lastModified == m_held.lastModified;
    }

    platform::DownloadFile& m_file;
    platform::HeldBody& m_held;
    const std::uint64_t m_asked;
    const AnswerHeader& m_header;
    std::optional<platform::BodyAnswer> m_answer;
};

// Each piece goes to the file as it comes, in one write: through a stream buffer, a piece of a
// TLS record took two writes, and the writes were a good part of a large download's time.
std::size_t WriteToFile(char* data, std::size_t size, std::size_t count, void* target) {
    return static_cast<FileReceiver*>(target)->Write(data, size * count);
}

platform::TransferResult Result(CURLcode code) {
    return platform::TransferResultOf(static_cast<std::int32_t>(code));
}

// One transfer by the client's recipe: its own handle and connection.
// Threads: one thread. Owns its handle and header list; borrows the request and the observer.
class Transfer {
public:
    Transfer(const HttpsRequest& request, const ServerCertificateJudge& judge,
             TransferObserver* observer)
        : m_request(request),
          m_observer(observer),
          m_check{request.certificateName.empty() ? HttpsClient::HostName(request.url)
                                                  : request.certificateName,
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

    // The body goes to write with target. With a receiver, a file's, the observer learns of a body
    // without length and sees the counts of the whole body, and the answer's header is kept.
    TransferResult Perform(curl_write_callback write, void* target,
                           const FileReceiver* receiver = nullptr) {
        // Without a name the certificate check would have nothing to hold the server to.
        if (!HasName()) return Result(CURLE_URL_MALFORMAT);
        if (!Ready()) return Result(CURLE_FAILED_INIT);
        m_receiver = receiver;
        SetOptions();
        curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, write);
        curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, target);
        if (receiver != nullptr) {
            curl_easy_setopt(m_handle, CURLOPT_HEADERFUNCTION, &Transfer::TakeHeader);
            curl_easy_setopt(m_handle, CURLOPT_HEADERDATA, this);
        }
        TransferResult result = Result(curl_easy_perform(m_handle));
        if (result.code == CURLE_OPERATION_TIMEDOUT && m_request.stallSeconds > 0 &&
            m_request.timeoutMs <= 0) {
            result.text += " (nothing received for " + std::to_string(m_request.stallSeconds) +
                           (m_request.stallSeconds == 1 ? " second)" : " seconds)");
        }
        return result;
    }

    // The last answer's header, as far as a file's body is judged by it.
    const AnswerHeader& Header() const { return m_answer; }

private:
    void SetOptions() {
        for (const auto& header : m_request.headers)
            m_headers = curl_slist_append(m_headers, header.c_str());
        curl_easy_setopt(m_handle, CURLOPT_URL, m_request.url.c_str());
        if (m_request.explicitGet) curl_easy_setopt(m_handle, CURLOPT_HTTPGET, 1L);
        if (m_headers != nullptr) curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, m_headers);
        curl_easy_setopt(m_handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(m_handle, CURLOPT_XFERINFOFUNCTION, &Transfer::ReportProgress);
        curl_easy_setopt(m_handle, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
        if (m_request.timeoutMs > 0)
            curl_easy_setopt(m_handle, CURLOPT_TIMEOUT_MS, m_request.timeoutMs);
        if (m_request.stallSeconds > 0) {
            // Less than a byte a second for that long: nothing comes. The connection's own limit
            // covers the handshakes, before any byte can count.
            curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
            curl_easy_setopt(m_handle, CURLOPT_LOW_SPEED_TIME, m_request.stallSeconds);
            curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT, m_request.stallSeconds);
        }
        if (m_request.failOnHttpError) curl_easy_setopt(m_handle, CURLOPT_FAILONERROR, 1L);
        if (m_request.followRedirects) {
            curl_easy_setopt(m_handle, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(m_handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        }
        curl_easy_setopt(m_handle, CURLOPT_PROTOCOLS_STR,
                         m_request.allowPlainHttp ? "http,https" : "https");
        curl_easy_setopt(m_handle, CURLOPT_SSL_VERIFYPEER, 1L);
        // The judge alone decides, against the trust store its chain engine read once. The
        // transfer library would otherwise parse its whole CA bundle again for every handshake,
        // which took longer than the handshake itself, only for a check that never runs.
        curl_easy_setopt(m_handle, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(m_handle, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(m_handle, CURLOPT_SSL_CTX_FUNCTION, &InstallCertificateCheck);
        curl_easy_setopt(m_handle, CURLOPT_SSL_CTX_DATA, &m_check);
    }

    static int ReportProgress(void* self, curl_off_t total, curl_off_t received, curl_off_t,
                              curl_off_t) {
        const auto& transfer = *static_cast<Transfer*>(self);
        if (transfer.m_observer == nullptr) return 0;
        if (transfer.m_receiver != nullptr)
            std::tie(total, received) = transfer.m_receiver->WholeBody(total, received);
        return transfer.m_observer->Progress(total, received) ? 0 : 1;
    }

    // A chunked body has no known length, which the observer learns as a total of -1. Never stops
    // the transfer.
    static std::size_t TakeHeader(char* data, std::size_t size, std::size_t count, void* self) {
        const std::string_view line(data, size * count);
        auto& transfer = *static_cast<Transfer*>(self);
        transfer.m_answer.Take(line);
        if (transfer.m_observer != nullptr &&
            line.find("Transfer-Encoding: chunked") != std::string_view::npos) {
            transfer.m_observer->Progress(-1, 0);
        }
        return size * count;
    }

    const HttpsRequest& m_request;
    TransferObserver* const m_observer;
    const CertificateCheckTarget m_check;
    CURL* const m_handle;
    curl_slist* m_headers = nullptr;
    const FileReceiver* m_receiver = nullptr;
    AnswerHeader m_answer;
};

}  // namespace

TransferResult TransferResultOf(std::int32_t code) {
    return {code,
            code == CURLE_OK ? std::string() : curl_easy_strerror(static_cast<CURLcode>(code))};
}

HttpsClient::HttpsClient(std::shared_ptr<const ServerCertificateJudge> judge)
    : m_judge(std::move(judge)) {}

TransferResult HttpsClient::FetchToMemory(const HttpsRequest& request, std::string& body,
                                          std::size_t keepBytes, TransferObserver* observer) const {
    MemoryBody memory{&body, keepBytes};
    return Transfer(request, *m_judge, observer).Perform(&KeepInMemory, &memory);
}

TransferResult HttpsClient::FetchToFile(const HttpsRequest& request, const std::string& path,
                                        TransferObserver* observer) const {
    HeldBody held;
    BodyAnswer answer = BodyAnswer::Whole;
    return ContinueToFile(request, path, held, answer, observer);
}

TransferResult HttpsClient::ContinueToFile(const HttpsRequest& request, const std::string& path,
                                           HeldBody& held, BodyAnswer& answer,
                                           TransferObserver* observer) const {
    const bool rest = held.bytes > 0 && !held.Validator().empty();
    HttpsRequest asked = request;
    if (rest) {
        asked.headers.push_back("Range: bytes=" + std::to_string(held.bytes) + "-");
        asked.headers.push_back("If-Range: " + held.Validator());
    } else {
        held = HeldBody{};
    }
    Transfer transfer(asked, *m_judge, observer);
    DownloadFile file;
    // A transfer that cannot start leaves no file behind.
    if (transfer.Ready()) file.Open(path, rest);
    // Whatever follows the held bytes (a write cut short) is no part of the body.
    if (rest && file.IsOpen() && !file.Truncate(held.bytes)) file.Close();
    FileReceiver receiver(file, held, rest ? held.bytes : 0, transfer.Header());
    TransferResult result = transfer.Perform(&WriteToFile, &receiver, &receiver);
    // An empty body says how it came as well.
    if (result.Ok()) receiver.Decide();
    answer = receiver.Answer();
    if (answer == BodyAnswer::Mismatch) result = Result(CURLE_RANGE_ERROR);
    receiver.Close();
    return result;
}

std::string HttpsClient::HostName(const std::string& url) {
    // Read as the transfer library reads the URL when it connects, so the name judged is the name
    // connected to, whatever the case of the scheme.
    CURLU* parts = curl_url();
    if (parts == nullptr) return {};
    std::string host;
    char* text = nullptr;
    if (curl_url_set(parts, CURLUPART_URL, url.c_str(),
                     CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(parts, CURLUPART_HOST, &text, 0) == CURLUE_OK) {
        host = text;
    }
    curl_free(text);
    curl_url_cleanup(parts);
    // An IPv6 address comes in brackets; the certificate names it without them.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return host;
}

}  // namespace platform
