/*
 * Serves the portal over HTTPS with one blocking thread per connection. Impl loads the TLS context
 * and listens in its constructor. Run then handles accepts and stop signals on the calling
 * thread's io_context, and hands each accepted socket to a worker thread. A worker does the
 * handshake and registers its socket in OpenConnections. It then loops over Exchange: log the raw
 * header, parse the request, ask the DataSource and AnswerTo for an Answer, and send it with the
 * Send overload for its type. A stop closes the acceptor and shuts down every registered socket,
 * and Run joins all workers before it returns.
 */
#include "server.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <openssl/ssl.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "answers.h"
#include "portal_data.h"
#include "request_log.h"

namespace devportal {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Stream = ssl::stream<tcp::socket>;
using ErrorCode = boost::system::error_code;

// Bounds the header twice: ReadHeader gives up past it, and the parser's header_limit uses it too.
// ReadHeader checks the size before each 16 KiB read, so the buffer can reach this plus 16 KiB.
constexpr std::size_t kHeaderLimit = 64 * 1024;
// A body larger than this makes http::read fail, which gives a 400 and ends the connection.
constexpr std::uint64_t kBodyLimit = 1024 * 1024;
// One buffer of this size is allocated for each file answer and reused for every read of that
// file.
constexpr std::size_t kFileChunk = 64 * 1024;

// The sockets of the connections being served, so a stop can cut the ones that wait on a client.
// A connection leaves before its socket closes, so a descriptor here is never a reused one.
class OpenConnections {
public:
    // Ids start at 1 and only grow, so an id never names two connections. A socket added after
    // CutAll is shut down at once, because m_stopping is read under the same lock CutAll sets it
    // under. Every socket is therefore cut either there or here.
    std::uint64_t Add(int socket) {
        const std::lock_guard lock(m_mutex);
        if (m_stopping) ::shutdown(socket, SHUT_RDWR);
        m_sockets.emplace(++m_last, socket);
        return m_last;
    }

    // Erasing an id that is not present does nothing.
    void Remove(std::uint64_t id) {
        const std::lock_guard lock(m_mutex);
        m_sockets.erase(id);
    }

    // Uses shutdown rather than close: the worker still owns and closes the descriptor, and its
    // blocked read or write fails, so its loop ends.
    void CutAll() {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
        for (const auto& [id, socket] : m_sockets) ::shutdown(socket, SHUT_RDWR);
    }

private:
    std::mutex m_mutex;
    std::map<std::uint64_t, int> m_sockets;
    std::uint64_t m_last = 0;
    bool m_stopping = false;
};

// Keeps a socket listed for exactly its own lifetime. In Serve it is declared after the stream, so
// it is destroyed first, and the descriptor leaves the list while it is still open.
class Registration {
public:
    Registration(OpenConnections& open, int socket) : m_open(open), m_id(open.Add(socket)) {}
    ~Registration() { m_open.Remove(m_id); }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    OpenConnections& m_open;
    std::uint64_t m_id;
};

// Owns one descriptor. A negative value, from a failed open, is never closed.
class FileDescriptor {
public:
    explicit FileDescriptor(int descriptor) : m_descriptor(descriptor) {}
    ~FileDescriptor() {
        if (m_descriptor >= 0) ::close(m_descriptor);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_descriptor; }

private:
    int m_descriptor;
};

// Reads until buffer holds a whole request header; its size, end marker included, or nothing
// when the client went away or sent too much.
std::optional<std::size_t> ReadHeader(Stream& stream, boost::beast::flat_buffer& buffer) {
    // Searches before reading, so bytes left in the buffer by an earlier request are looked at
    // first. Each pass rescans the whole buffer.
    for (;;) {
        const std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.size());
        const auto end = data.find("\r\n\r\n");
        // For "GET / HTTP/1.1\r\nHost: a\r\n\r\n" the marker starts at 23, so this returns 27.
        if (end != std::string_view::npos) return end + 4;
        // Checked only after the search, so a header whose end arrived in the last read is still
        // accepted.
        if (data.size() > kHeaderLimit) return std::nullopt;
        ErrorCode error;
        // Fails on the client's close and on a shutdown from CutAll alike, and both end the
        // connection.
        const std::size_t read = stream.read_some(buffer.prepare(16 * 1024), error);
        if (error) return std::nullopt;
        buffer.commit(read);
    }
}

// Each Send returns whether the connection may carry another request.
bool Send(Stream& stream, const TextAnswer& answer, unsigned version, bool keepAlive) {
    // A text answer's length comes from prepare_payload. The result is false on a write error and
    // whenever keep-alive is off, which ends Serve's loop.
    http::response<http::string_body> response;
    response.version(version);
    response.result(answer.status);
    response.set(http::field::server, "devportal");
    response.set(http::field::content_type, answer.contentType);
    response.keep_alive(keepAlive);
    if (!answer.location.empty()) response.set(http::field::location, answer.location);
    response.body() = answer.body;
    response.prepare_payload();
    ErrorCode error;
    http::write(stream, response, error);
    return !error && keepAlive;
}

// What a file answer says about the file's version: a strong ETag from its identity, size and
// time, and its time as Last-Modified. A salt gives validators that no earlier answer had.
struct Validators {
    std::string entityTag;
    std::string lastModified;
};

// Prints the inode, size, nanosecond mtime and salt in hex. For example, inode 0x1a, size 0x400,
// mtime 1 s + 5 ns and salt 0 give "1a-400-3b9aca05-0" in quotes. A salt of 0 leaves the date at
// the file's own time.
Validators ValidatorsOf(const struct stat& status, std::uint64_t salt) {
    char tag[128];
    std::snprintf(tag, sizeof tag, "\"%llx-%llx-%llx-%llx\"",
                  static_cast<unsigned long long>(status.st_ino),
                  static_cast<unsigned long long>(status.st_size),
                  static_cast<unsigned long long>(status.st_mtim.tv_sec) * 1000000000ull +
                      static_cast<unsigned long long>(status.st_mtim.tv_nsec),
                  static_cast<unsigned long long>(salt));
    // The salt also moves the date by that many seconds: a salt of 3 gives a Last-Modified 3
    // seconds after the file's time.
    const std::time_t modified = status.st_mtim.tv_sec + static_cast<std::time_t>(salt);
    std::tm utc{};
    gmtime_r(&modified, &utc);
    char date[64];
    // The HTTP date form, e.g. "Thu, 01 Jan 1970 00:00:01 GMT" for time 1 in the C locale.
    std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    return {tag, date};
}

// The whole text must be decimal digits that fit in 64 bits. Empty text, a sign, trailing
// characters and overflow all give nullopt.
std::optional<std::uint64_t> Digits(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The part of a file of size bytes that one "bytes=" range asks for, first and last byte; nothing
// for a range the portal does not serve (several, or not readable), which gets the whole file.
struct Part {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool satisfiable = true;
};

// Traces for a size of 1000: "bytes=0-499" gives 0..499, "bytes=500-" gives 500..999, "bytes=-200"
// gives 800..999, and "bytes=-2000" gives 0..999. "bytes=900-5000" is clamped to 900..999.
// "bytes=1000-" is unsatisfiable, which becomes a 416. "bytes=5-3" and "bytes=-0" give nullopt,
// which means the whole file.
std::optional<Part> AskedPart(std::string_view range, std::uint64_t size) {
    if (range.rfind("bytes=", 0) != 0 || range.find(',') != std::string_view::npos)
        return std::nullopt;
    range.remove_prefix(6);
    const std::size_t dash = range.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto first = Digits(range.substr(0, dash));
    const auto last = Digits(range.substr(dash + 1));
    if (!first) {
        // "-N": the last N bytes.
        if (!last || *last == 0) return std::nullopt;
        // A suffix range on an empty file cannot be met, so it becomes a 416.
        return Part{size - std::min(size, *last), size == 0 ? 0 : size - 1, size > 0};
    }
    // An empty last number means up to the end. A last number that is present but unreadable, or
    // that lies before the first, drops the range.
    if (dash + 1 < range.size() && (!last || *last < *first)) return std::nullopt;
    if (*first >= size) return Part{0, 0, false};
    return Part{*first, last ? std::min(*last, size - 1) : size - 1, true};
}

// Whether an If-Range names the file as it is now; an answer without one always does.
bool StillTheSame(const FileAnswer& answer, const Validators& validators) {
    // With newValidator the validators are fresh, and the range is honoured whatever If-Range
    // says.
    if (answer.ifRange.empty() || answer.newValidator) return true;
    // Without validators in the answer, nothing an If-Range names can match, so the whole file is
    // sent.
    if (!answer.validators) return false;
    // Exact string comparison with the tag or the date; any other spelling, such as a weak tag,
    // does not match.
    return answer.ifRange == validators.entityTag || answer.ifRange == validators.lastModified;
}

// Shared by all workers and atomic, so concurrent salted answers each get a distinct salt. The
// first salted answer gets 1, which keeps 0 for unsalted ones.
std::atomic<std::uint64_t> g_fileAnswers{0};

bool Send(Stream& stream, const FileAnswer& answer, unsigned version, bool keepAlive) {
    // The file is opened before any header goes out, so a missing file can still get a 404.
    const FileDescriptor file(::open(answer.path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    // A directory or other non-regular file is answered as missing too.
    if (file.Get() < 0 || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return Send(stream, HtmlAnswer(404, "Not Found"), version, keepAlive);
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    const Validators validators = ValidatorsOf(status, answer.newValidator ? ++g_fileAnswers : 0);
    std::optional<Part> part;
    // A range is used only when the answer allows ranges, the request named one and any If-Range
    // still matches. Otherwise part stays empty, and the whole file goes out with 200.
    if (answer.ranges && !answer.range.empty() && StillTheSame(answer, validators)) {
        part = AskedPart(answer.range, size);
    }
    http::response<http::empty_body> response;
    response.version(version);
    response.set(http::field::server, "devportal");
    response.set(http::field::content_type, "application/octet-stream");
    if (answer.ranges) response.set(http::field::accept_ranges, "bytes");
    if (answer.validators) {
        response.set(http::field::etag, validators.entityTag);
        response.set(http::field::last_modified, validators.lastModified);
    }
    response.keep_alive(keepAlive);
    if (part && !part->satisfiable) {
        response.result(http::status::range_not_satisfiable);
        response.set(http::field::content_range, "bytes */" + std::to_string(size));
        response.content_length(0);
        ErrorCode error;
        http::write(stream, response, error);
        return !error && keepAlive;
    }
    std::uint64_t first = 0;
    std::uint64_t length = size;
    response.result(http::status::ok);
    if (part) {
        first = part->first;
        // Both ends are inclusive: 800..999 gives 200 bytes and "bytes 800-999/1000".
        length = part->last - part->first + 1;
        response.result(http::status::partial_content);
        response.set(http::field::content_range, "bytes " + std::to_string(part->first) + "-" +
                                                     std::to_string(part->last) + "/" +
                                                     std::to_string(size));
    }
    if (answer.chunked) {
        response.chunked(true);
    } else {
        response.content_length(length);
    }
    // Only the header goes through beast. The body bytes are written raw below, as plain data or
    // as chunks made here.
    http::response_serializer<http::empty_body> serializer(response);
    ErrorCode error;
    http::write_header(stream, serializer, error);
    // Once the header has gone out, no other answer can follow, so any failure from here on ends
    // the connection.
    if (error || ::lseek(file.Get(), static_cast<off_t>(first), SEEK_SET) < 0) return false;

    // Streamed in chunks: packages can be larger than this process should hold.
    std::vector<char> chunk(kFileChunk);
    // Counts body bytes sent, for comparison with dropAfter.
    std::uint64_t sent = 0;
    for (std::uint64_t left = length; left > 0;) {
        // With dropAfter 0, the header goes out and no body at all.
        if (answer.dropAfter && sent >= *answer.dropAfter) {
            // Cut as a lost connection is: no end of the TLS session, no more bytes.
            stream.next_layer().shutdown(tcp::socket::shutdown_both, error);
            return false;
        }
        std::uint64_t want = std::min<std::uint64_t>(left, chunk.size());
        // Caps each read so the count lands exactly on dropAfter. With dropAfter 100000, the reads
        // are 65536 bytes, then 34464, then the cut.
        if (answer.dropAfter) want = std::min(want, *answer.dropAfter - sent);
        const ssize_t read = ::read(file.Get(), chunk.data(), static_cast<std::size_t>(want));
        if (read < 0 && errno == EINTR) continue;
        // A file that shrank cannot keep the length already promised: only closing tells.
        if (read <= 0) return false;
        const auto data = asio::buffer(chunk.data(), static_cast<std::size_t>(read));
        // Each read becomes one chunk with its own size line.
        if (answer.chunked) {
            asio::write(stream, http::make_chunk(data), error);
        } else {
            asio::write(stream, data, error);
        }
        if (error) return false;
        // The count uses what read returned, which may be less than want.
        left -= static_cast<std::uint64_t>(read);
        sent += static_cast<std::uint64_t>(read);
    }
    // Only chunked mode needs the final zero-size chunk. Otherwise the body ends at the promised
    // length.
    if (answer.chunked) asio::write(stream, http::make_chunk_last(), error);
    return !error && keepAlive;
}

// read_some fails when the client closes or when CutAll shuts the socket down. Returning false
// then closes the connection.
bool Send(Stream& stream, const StallAnswer&, unsigned, bool) {
    // Whatever else the client sends is swallowed; only its leaving or a stop ends this.
    char sink[4096];
    ErrorCode error;
    while (!error) stream.read_some(asio::buffer(sink), error);
    return false;
}

}  // namespace

class Server::Impl {
public:
    // The certificate, then the key, then bind and listen are loaded in that order, each failing
    // with StartError. Only a bind or listen error of address_in_use sets its flag.
    Impl(const ServerSettings& settings, DataSource& data, RequestLog& log)
        : m_data(data),
          m_log(log),
          m_tls(ssl::context::tls_server),
          m_acceptor(m_io),
          m_signals(m_io, SIGTERM, SIGINT) {
        m_tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                          ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                          ssl::context::no_tlsv1_1);
        // Sets the same TLS 1.2 floor through OpenSSL's own minimum-version call.
        SSL_CTX_set_min_proto_version(m_tls.native_handle(), TLS1_2_VERSION);
        ErrorCode error;
        m_tls.use_certificate_chain_file(settings.certificateChain.string(), error);
        if (error) {
            throw StartError(
                "cannot use " + settings.certificateChain.string() + ": " + error.message(), false);
        }
        m_tls.use_private_key_file(settings.privateKey.string(), ssl::context::pem, error);
        // Compares the key with the certificate loaded just before, so the chain has to be loaded
        // first.
        if (error || SSL_CTX_check_private_key(m_tls.native_handle()) != 1) {
            throw StartError(
                "cannot use " + settings.privateKey.string() + " as the certificate's key", false);
        }

        // Takes a numeric address only; no name lookup is done.
        const auto address = asio::ip::make_address(settings.address, error);
        if (error) throw StartError(settings.address + " is not an IP address", false);
        const tcp::endpoint endpoint(address, settings.port);
        // open and set_option use the throwing overloads, so their failures surface as
        // boost::system::system_error, not StartError.
        m_acceptor.open(endpoint.protocol());
        // Lets a restarted server bind while connections from a previous run linger in TIME_WAIT.
        m_acceptor.set_option(tcp::acceptor::reuse_address(true));
        m_acceptor.bind(endpoint, error);
        // listen runs only after a successful bind, so the single check below covers both.
        if (!error) m_acceptor.listen(asio::socket_base::max_listen_connections, error);
        if (error) {
            throw StartError("cannot listen on " + settings.address + " port " +
                                 std::to_string(settings.port) + ": " + error.message(),
                             error == asio::error::address_in_use);
        }
    }

    // run returns once nothing is pending. After a signal, Stop closes the acceptor, the aborted
    // accept does not re-arm, and the signal wait is not renewed.
    void Run() {
        m_signals.async_wait([this](const ErrorCode& error, int) {
            if (!error) Stop();
        });
        Accept();
        m_io.run();
        // Workers blocked on a client were shut down by CutAll, so every join returns.
        for (Worker& worker : m_workers) worker.thread.join();
        m_workers.clear();
    }

private:
    // The done flag is shared with the thread, so StartWorker can reap finished threads without
    // blocking on live ones.
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void Stop() {
        ErrorCode ignored;
        // Closing the acceptor first means no new connection is registered after CutAll has run.
        m_acceptor.close(ignored);
        m_open.CutAll();
    }

    void Accept() {
        m_acceptor.async_accept([this](const ErrorCode& error, tcp::socket socket) {
            // After Stop, a completed or aborted accept is not re-armed, and any socket it brought
            // is dropped. An error while the acceptor is still open just waits for the next
            // connection.
            if (!m_acceptor.is_open()) return;
            if (!error) StartWorker(std::move(socket));
            Accept();
        });
    }

    void StartWorker(tcp::socket socket) {
        // done is the worker's last step, so joining a thread that set it waits at most for the
        // thread to return.
        m_workers.remove_if([](Worker& worker) {
            if (!worker.done->load()) return false;
            worker.thread.join();
            return true;
        });
        auto done = std::make_shared<std::atomic<bool>>(false);
        // Workers inherit a mask without the stop signals, so only the accepting thread
        // takes them.
        sigset_t stopSignals;
        sigset_t previous;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGTERM);
        sigaddset(&stopSignals, SIGINT);
        pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
        // The thread captures this, so Impl must outlive it; Run ensures this by joining every
        // worker.
        m_workers.push_back(Worker{std::thread([this, done, socket = std::move(socket)]() mutable {
                                       Serve(std::move(socket));
                                       done->store(true);
                                   }),
                                   done});
        // Restoring the old mask keeps SIGTERM and SIGINT deliverable to this thread, which runs
        // the io_context.
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }

    // An exception is reported and the thread still returns, so done is set and the worker gets
    // reaped.
    void Serve(tcp::socket socket) {
        try {
            Stream stream(std::move(socket), m_tls);
            const Registration registration(m_open, stream.next_layer().native_handle());
            ErrorCode error;
            // A failed handshake, including one cut by a stop, ends the connection without a
            // message.
            stream.handshake(ssl::stream_base::server, error);
            if (error) return;
            boost::beast::flat_buffer buffer;
            // The buffer lives across requests, so bytes read past one request stay there for the
            // next.
            while (Exchange(stream, buffer)) {
            }
        } catch (const std::exception& failure) {
            std::cerr << "devportal: connection ended: " << failure.what() << std::endl;
        }
    }

    // One request and its answer.
    bool Exchange(Stream& stream, boost::beast::flat_buffer& buffer) {
        // The raw header is read before parsing, so the log gets the bytes exactly as sent.
        // ReadHeader only appends to the buffer.
        const std::optional<std::size_t> headerSize = ReadHeader(stream, buffer);
        if (!headerSize) return false;
        // Subtracting 4 drops the last header line's CRLF and the empty line, which is the form
        // Append expects.
        m_log.Append(
            std::string_view(static_cast<const char*>(buffer.data().data()), *headerSize - 4));

        // The parser reads from the same buffer, so it takes the header already there and reads
        // only what is still missing.
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(kHeaderLimit));
        parser.body_limit(kBodyLimit);
        ErrorCode error;
        http::read(stream, buffer, parser, error);
        // A request that fails to parse gets a 400 as HTTP/1.1 with keep-alive off, which ends the
        // connection.
        if (error) return Send(stream, HtmlAnswer(400, "Bad Request"), 11, false);

        const auto& message = parser.get();
        // The headers are copied in wire order, with duplicate names kept.
        Request request{std::string(message.method_string()), std::string(message.target()), {}};
        for (const auto& field : message) {
            request.headers.emplace_back(std::string(field.name_string()),
                                         std::string(field.value()));
        }
        std::string dataError;
        // Fetched for each request, so new portal data takes effect with the next one. On failure
        // the result is null and dataError says why.
        const std::shared_ptr<const PortalData> data = m_data.Current(dataError);
        Answer answer;
        if (data) {
            answer = AnswerTo(request, *data, static_cast<std::int64_t>(std::time(nullptr)));
        } else {
            std::cerr << "devportal: " << dataError << std::endl;
            // The answer is a 500 with the reason in text. Whether the connection stays open still
            // depends on the request's keep-alive.
            answer = TextAnswer{500, "text/plain; charset=utf-8", "devportal: " + dataError + "\n"};
        }
        // Every alternative of Answer needs a Send overload above, or this fails to compile.
        return std::visit(
            [&](const auto& chosen) {
                // The answer uses the request's version and keep-alive, as beast derives them:
                // HTTP/1.1 keeps the connection unless Connection: close was sent.
                return Send(stream, chosen, message.version(), message.keep_alive());
            },
            answer);
    }

    DataSource& m_data;
    RequestLog& m_log;
    // Must be declared before m_acceptor and m_signals, which are constructed from it.
    asio::io_context m_io;
    ssl::context m_tls;
    tcp::acceptor m_acceptor;
    asio::signal_set m_signals;
    OpenConnections m_open;
    std::list<Worker> m_workers;  // touched by the accepting thread only
};

// All setup happens in Impl's constructor, so a StartError leaves no Server behind.
Server::Server(const ServerSettings& settings, DataSource& data, RequestLog& log)
    : m_impl(std::make_unique<Impl>(settings, data, log)) {}

// Defined here, where Impl is complete, as unique_ptr's deleter requires.
Server::~Server() = default;

void Server::Run() {
    m_impl->Run();
}

}  // namespace devportal
