#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/certificate_chain_engine.h"

namespace platform {

// The transfer library's result codes that callers act on; any other code passes through as the
// number the log writes, with its text in TransferResult.
inline constexpr std::int32_t TRANSFER_OK = 0;
inline constexpr std::int32_t TRANSFER_FAILED_INIT = 2;
inline constexpr std::int32_t TRANSFER_URL_MALFORMAT = 3;
inline constexpr std::int32_t TRANSFER_HTTP_RETURNED_ERROR = 22;
inline constexpr std::int32_t TRANSFER_WRITE_ERROR = 23;
inline constexpr std::int32_t TRANSFER_OPERATION_TIMEDOUT = 28;
inline constexpr std::int32_t TRANSFER_RANGE_ERROR = 33;
inline constexpr std::int32_t TRANSFER_ABORTED_BY_CALLBACK = 42;
inline constexpr std::int32_t TRANSFER_PEER_FAILED_VERIFICATION = 60;

struct TransferResult {
    std::int32_t code = TRANSFER_OK;
    std::string text;  // the library's words for code; empty on success
    bool Ok() const { return code == TRANSFER_OK; }
};

// code with the library's words for it.
TransferResult TransferResultOf(std::int32_t code);

// Progress of one transfer, and the way to stop it.
// Threads: called on the thread that runs the transfer.
class TransferObserver {
public:
    virtual ~TransferObserver() = default;
    // received of total bytes; total is 0 while unknown and -1 once the body turns out to come in
    // chunks, without a length. false stops the transfer with TRANSFER_ABORTED_BY_CALLBACK.
    virtual bool Progress(std::int64_t total, std::int64_t received) = 0;
};

// Judges the certificate an HTTPS server presents, during the handshake.
// Threads: called on the thread of the transfer; transfers on several threads may call it at once.
class ServerCertificateJudge {
public:
    virtual ~ServerCertificateJudge() = default;
    // leaf is the server's own certificate (empty when it sent none that could be read); presented
    // are the others it sent; hostName the name leaf must carry. true accepts the server.
    virtual bool Accept(const EncodedCertificate& leaf,
                        const std::vector<EncodedCertificate>& presented,
                        const std::string& hostName) const = 0;
};

struct HttpsRequest {
    std::string url;
    std::vector<std::string> headers{};  // header lines, sent in this order
    // The name the server's certificate must carry; empty: the URL's host.
    std::string certificateName{};
    bool explicitGet = false;      // names the method GET on the request
    bool failOnHttpError = false;  // an HTTP status of 400 or more fails the transfer
    bool followRedirects = false;  // to HTTPS locations only
    bool allowPlainHttp = false;   // revocation lists only: they are served over HTTP and signed
    long timeoutMs = 0;            // 0: none
    // Seconds without a byte received, also while connecting, after which the transfer gives up
    // with TRANSFER_OPERATION_TIMEDOUT and a text that says so; 0: none.
    long stallSeconds = 0;
};

// A body that a file holds from its start, in part or whole, and what it came with: enough to
// ask the server for the rest of the same body.
struct HeldBody {
    std::uint64_t bytes = 0;   // in the file, from the body's start
    std::int64_t total = -1;   // the whole body's length; -1 while unknown
    std::string entityTag;     // the answer's strong ETag; empty when it had none, or a weak one
    std::string lastModified;  // the answer's Last-Modified; empty when it had none

    // What tells whether the server's body is still this one: the ETag, else the date; empty when
    // there is neither, and the rest cannot be asked for safely.
    const std::string& Validator() const { return entityTag.empty() ? lastModified : entityTag; }
};

// How the server answered a request for the rest of a held body.
enum class BodyAnswer {
    Whole,       // the whole body was asked for, and came
    Rest,        // the rest came and was appended
    WholeAgain,  // the whole body came instead (it changed, or the server sends no ranges)
    Mismatch,    // the part sent is not the rest of the body held: nothing was written, and the
                 // transfer ended with TRANSFER_RANGE_ERROR
};

// The one HTTPS client: every transfer has its own connection, speaks HTTPS only (unless a
// request allows plain HTTP) and has every server certificate judged by the judge.
// Threads: any number of transfers at once; the judge is shared.
class HttpsClient {
public:
    explicit HttpsClient(std::shared_ptr<const ServerCertificateJudge> judge);

    // The body, whatever the HTTP status unless the request fails on errors. Bytes past keepBytes
    // are received and dropped, so a server cannot fill the memory.
    TransferResult FetchToMemory(const HttpsRequest& request, std::string& body,
                                 std::size_t keepBytes, TransferObserver* observer) const;
    // The body streamed into the file at path, created (or emptied) before the transfer starts; a
    // file that cannot be opened fails the transfer at its first data.
    TransferResult FetchToFile(const HttpsRequest& request, const std::string& path,
                               TransferObserver* observer) const;
    // The rest of the body the file at path holds as held says: with bytes held and a validator,
    // only what follows them, provided the server's body is still the same (the whole body
    // otherwise, written over them); without, the whole body into the emptied file. held then
    // describes what the file holds, whatever the result; answer says what came. The observer
    // sees the counts of the whole body.
    TransferResult ContinueToFile(const HttpsRequest& request, const std::string& path,
                                  HeldBody& held, BodyAnswer& answer,
                                  TransferObserver* observer) const;

    // The host of url as the transfer reads it; empty when url is no URL a transfer can fetch.
    static std::string HostName(const std::string& url);

private:
    const std::shared_ptr<const ServerCertificateJudge> m_judge;
};

}  // namespace platform
