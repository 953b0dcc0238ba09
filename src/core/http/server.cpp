#include "core/http/server.hpp"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "core/http/worker_pool.hpp"

namespace tamrel::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::size_t headerLimit = 64 * 1024;
// Unread body left by a handler is read and dropped up to this size to keep the connection;
// beyond it the connection closes after the answer.
constexpr std::size_t drainLimit = 64 * 1024;
constexpr std::size_t bodyPiece = 64 * 1024;
// Bytes read ahead while waiting for a keep-alive request.
constexpr std::size_t idleReadSize = 2048;
// How long a connection closed after an answer keeps reading what the client still sends.
constexpr auto lingerTime = std::chrono::seconds(5);

// Requests in progress: counted from the end of their headers until the answer has been written
// (or the connection ended), so the graceful stop waits for exactly those.
struct InFlight {
    std::mutex mutex;
    std::condition_variable idle;
    int count = 0;

    void begin() {
        std::lock_guard lock(mutex);
        ++count;
    }
    void end() {
        std::lock_guard lock(mutex);
        if (--count == 0) idle.notify_all();
    }
};

Result<int> parsePort(std::string_view text) {
    int port = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port < 0 ||
        port > 65535) {
        return failf("invalid port {:?}", std::string(text));
    }
    return port;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            int hi = hexValue(text[i + 1]);
            int lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

// The dual-stack listener sees IPv4 peers as "::ffff:a.b.c.d"; they are reported as IPv4.
std::string addressText(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    }
    return address.to_string();
}

std::string_view reasonPhrase(int status) {
    beast::string_view reason = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
    return {reason.data(), reason.size()};
}

bool headerSafe(std::string_view text) {
    return text.find_first_of("\r\n") == std::string_view::npos;
}

// Status line and headers of an answer, up to and including the blank line.
std::string answerHead(int status, std::string_view contentType, const HeaderList& headers,
                       std::optional<std::uint64_t> length, bool keepAlive, bool http10) {
    std::string out;
    out.reserve(256);
    out.append(http10 ? "HTTP/1.0 " : "HTTP/1.1 ");
    out.append(std::to_string(status));
    out.push_back(' ');
    out.append(reasonPhrase(status));
    out.append("\r\n");
    if (!contentType.empty() && headerSafe(contentType)) {
        out.append("Content-Type: ").append(contentType).append("\r\n");
    }
    for (const auto& [name, value] : headers) {
        if (name.empty() || !headerSafe(name) || !headerSafe(value)) continue;
        out.append(name).append(": ").append(value).append("\r\n");
    }
    bool bodyless = status == 204 || status == 304 || (status >= 100 && status < 200);
    if (!bodyless) {
        if (length) {
            out.append("Content-Length: ").append(std::to_string(*length)).append("\r\n");
        } else {
            out.append("Transfer-Encoding: chunked\r\n");
        }
    }
    if (!keepAlive) {
        out.append("Connection: close\r\n");
    } else if (http10) {
        out.append("Connection: keep-alive\r\n");
    }
    out.append("\r\n");
    return out;
}

std::string envelopeText(std::string_view error, std::string_view message) {
    Json answer = Json::object();
    answer["data"] = nullptr;
    answer["error"] = error;
    answer["message"] = message;
    return dumpJson(answer);
}

constexpr std::string_view jsonType = "application/json; charset=utf-8";

// A whole answer the server gives by itself, before or instead of a handler.
std::string ownAnswer(int status, std::string_view error, std::string_view message,
                      bool keepAlive) {
    std::string body = envelopeText(error, message);
    return answerHead(status, jsonType, {}, body.size(), keepAlive, false) + body;
}

// True when the kernel has seen the peer close its side (or the connection is gone).
bool peerClosed(int fd) {
    tcp_info info{};
    socklen_t len = sizeof(info);
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return true;
    return info.tcpi_state != TCP_ESTABLISHED;
}

class Session : public std::enable_shared_from_this<Session> {
  public:
    virtual ~Session() = default;
    virtual void start() = 0;
    // Both are called on any thread; they do their work on the connection's own strand.
    virtual void closeIfIdle() = 0;
    virtual void stopRequest() = 0;
};

}  // namespace

struct Server::Impl {
    Impl(const Router& r, ServerOptions o)
        : router(r),
          options(std::move(o)),
          threadCount(options.ioThreads != 0 ? options.ioThreads
                                             : std::max(1u, std::thread::hardware_concurrency())),
          ioc(static_cast<int>(threadCount)),
          acceptor(asio::make_strand(ioc)),
          retryTimer(acceptor.get_executor()),
          pool(options.limits.workers, options.limits.queue) {}

    // Declared before the event loop: connections still queued in it use these as it ends.
    const Router& router;
    ServerOptions options;
    unsigned threadCount;
    InFlight inFlight;
    std::atomic<bool> stopping{false};
    std::atomic<bool> ended{false};
    std::mutex sessionsMutex;
    std::list<std::weak_ptr<Session>> sessions;
    std::unordered_map<std::string, std::size_t> perAddress;
    std::optional<asio::ssl::context> tls;
    std::mutex servingMutex;
    std::condition_variable servingEnded;
    bool serving = false;

    asio::io_context ioc;
    tcp::acceptor acceptor;
    asio::steady_timer retryTimer;
    // Declared after the event loop: jobs still running end before it does.
    WorkerPool pool;
    // A descriptor held back so that, out of descriptors, a waiting connection can still be
    // accepted and closed instead of hanging in the backlog.
    int reserveFd = -1;
    std::vector<std::thread> threads;

    void accept();
    void onAccept(error_code ec, tcp::socket socket);
    void refuseOne();

    // Counts the connection in; false when a cap is reached.
    bool admit(const std::string& address) {
        std::lock_guard lock(sessionsMutex);
        if (sessions.size() >= options.limits.maxConnections) return false;
        std::size_t& mine = perAddress[address];
        if (mine >= options.limits.maxConnectionsPerAddress) return false;
        ++mine;
        return true;
    }

    std::list<std::weak_ptr<Session>>::iterator enroll(const std::shared_ptr<Session>& s) {
        std::lock_guard lock(sessionsMutex);
        return sessions.insert(sessions.end(), s);
    }

    void leave(std::list<std::weak_ptr<Session>>::iterator at, const std::string& address) {
        std::lock_guard lock(sessionsMutex);
        sessions.erase(at);
        auto it = perAddress.find(address);
        if (it != perAddress.end() && --it->second == 0) perAddress.erase(it);
    }

    template <class F>
    void eachSession(F f) {
        std::vector<std::shared_ptr<Session>> alive;
        {
            std::lock_guard lock(sessionsMutex);
            for (auto& weak : sessions) {
                if (auto s = weak.lock()) alive.push_back(std::move(s));
            }
        }
        for (auto& s : alive) f(*s);
    }
};

namespace {

// The per-request state shared by the connection and the worker running the handler.
struct Exchange {
    Method method;
    std::string path;
    std::string_view rawQuery;
    std::vector<std::pair<std::string, std::string>> query;
    std::stop_source stop;
    bool keepAlive = true;
    bool http10 = false;
    bool head = false;
    bool expectContinue = false;
    std::atomic<bool> answered{false};
};

void parseQuery(std::string_view raw, std::vector<std::pair<std::string, std::string>>& out) {
    while (!raw.empty()) {
        std::size_t amp = raw.find('&');
        std::string_view pair = raw.substr(0, amp);
        raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
        if (pair.empty()) continue;
        std::size_t eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
        out.emplace_back(percentDecode(key, true), percentDecode(value, true));
    }
}

template <class Stream>
class Connection : public Session {
  public:
    static constexpr bool secure = !std::is_same_v<Stream, beast::tcp_stream>;

    template <class... Args>
    Connection(Server::Impl& server, std::string peer, Args&&... args)
        : server_(server), stream_(std::forward<Args>(args)...), peer_(std::move(peer)) {}

    ~Connection() override { server_.leave(registration_, peer_); }

    void start() override {
        registration_ = server_.enroll(shared_from_this());
        error_code ignored;
        tcpStream().socket().set_option(tcp::no_delay(true), ignored);
        tcpStream().expires_after(server_.options.headerTimeout);
        if constexpr (secure) {
            stream_.async_handshake(asio::ssl::stream_base::server, [self = self()](error_code ec) {
                if (ec) return;
                self->readHeader(false);
            });
        } else {
            asio::dispatch(stream_.get_executor(), [self = self()] { self->readHeader(false); });
        }
    }

    void closeIfIdle() override {
        asio::post(stream_.get_executor(), [self = self()] {
            if (self->idle_) self->close();
        });
    }

    void stopRequest() override {
        asio::post(stream_.get_executor(), [self = self()] {
            if (self->exchange_) self->exchange_->stop.request_stop();
            self->close();
        });
    }

    // --- Called by the worker running the handler; each waits for the connection's strand.

    std::string_view header(std::string_view name) const {
        auto value = parser_->get()[beast::string_view(name.data(), name.size())];
        return {value.data(), value.size()};
    }

    // Reads the next piece of the body into `buffer`; an empty piece with `done` ends it.
    struct Piece {
        error_code ec;
        std::size_t size = 0;
    };
    Piece readPiece(char* buffer, std::size_t capacity) {
        return onStrand<Piece>([this, buffer, capacity](std::promise<Piece>& result) {
            auto read = [this, buffer, capacity, &result] {
                auto& body = parser_->get().body();
                body.data = buffer;
                body.size = capacity;
                bhttp::async_read(
                    stream_, buffer_, *parser_,
                    [this, capacity, &result, self = self()](error_code ec, std::size_t) {
                        if (ec == bhttp::error::need_buffer) ec = {};
                        std::size_t got = capacity - parser_->get().body().size;
                        if (ec) exchange_->stop.request_stop();
                        if (!ec && parser_->is_done()) watchForHangUp();
                        result.set_value({ec, got});
                    });
            };
            if (!exchange_->expectContinue) return read();
            exchange_->expectContinue = false;
            static constexpr std::string_view goOn = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::async_write(stream_, asio::buffer(goOn.data(), goOn.size()),
                              [read, &result, self = self()](error_code ec, std::size_t) {
                                  if (ec) return result.set_value({ec, 0});
                                  read();
                              });
        });
    }

    bool bodyDone() const { return parser_->is_done(); }

    bool readBody(const std::function<bool(std::string_view)>& sink) {
        if (bodyDone()) return true;
        std::unique_ptr<char[]> buffer(new char[bodyPiece]);
        while (!bodyDone()) {
            Piece piece = readPiece(buffer.get(), bodyPiece);
            if (piece.ec) return false;
            if (piece.size > 0 && !sink({buffer.get(), piece.size})) return false;
        }
        return true;
    }

    // Sends bytes of the answer and waits until they are written.
    bool send(std::string bytes) {
        if (broken_) return false;
        auto data = std::make_shared<std::string>(std::move(bytes));
        error_code ec = onStrand<error_code>([this, data](std::promise<error_code>& result) {
            asio::async_write(stream_, asio::buffer(*data),
                              [&result, data, self = self()](error_code ec, std::size_t) {
                                  result.set_value(ec);
                              });
        });
        if (ec) {
            broken_ = true;
            exchange_->stop.request_stop();
        }
        return !ec;
    }

    bool beginAnswer(const AnswerHead& head) {
        chunked_ = !head.length;
        pendingHead_ = answerHead(head.status, head.contentType, head.headers, head.length,
                                  exchange_->keepAlive && !server_.stopping, exchange_->http10);
        streamed_ = true;
        if (exchange_->head) chunked_ = false;
        return true;
    }

    bool writeAnswer(std::string_view piece) {
        if (!streamed_ || streamEnded_) return false;
        if (piece.empty() || exchange_->head) return !broken_;
        std::string out = std::exchange(pendingHead_, {});
        if (chunked_) {
            char size[20];
            auto [end, ec] = std::to_chars(size, size + sizeof(size), piece.size(), 16);
            out.append(size, end).append("\r\n").append(piece).append("\r\n");
        } else {
            out.append(piece);
        }
        return send(std::move(out));
    }

    bool endAnswer() {
        if (!streamed_ || streamEnded_) return false;
        std::string out = std::exchange(pendingHead_, {});
        if (chunked_) out.append("0\r\n\r\n");
        streamEnded_ = !out.empty() ? send(std::move(out)) : !broken_;
        return streamEnded_;
    }

    std::stop_token stopToken() const { return exchange_->stop.get_token(); }
    std::size_t bodyLimit() const { return server_.options.limits.maxJsonBody; }
    const Exchange& exchange() const { return *exchange_; }
    const std::string& peer() const { return peer_; }

  private:
    std::shared_ptr<Connection> self() {
        return std::static_pointer_cast<Connection>(shared_from_this());
    }

    beast::tcp_stream& tcpStream() {
        if constexpr (secure) {
            return stream_.next_layer();
        } else {
            return stream_;
        }
    }

    // Runs `start` on the strand and waits for the result it sets. Gives up when the server
    // stops running, so no worker waits forever on an event loop that has ended.
    template <class T, class F>
    T onStrand(F start) {
        std::promise<T> result;
        std::future<T> ready = result.get_future();
        asio::post(stream_.get_executor(), [&result, start] { start(result); });
        while (ready.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
            if (server_.ended) {
                if constexpr (std::is_same_v<T, error_code>) {
                    return asio::error::operation_aborted;
                } else {
                    return T{asio::error::operation_aborted};
                }
            }
        }
        return ready.get();
    }

    // Closes after an answer without losing it: had the client bytes in flight still, closing at
    // once would reset the connection and drop the answer before the client read it.
    void lingerThenClose() {
        error_code ignored;
        tcpStream().socket().shutdown(tcp::socket::shutdown_send, ignored);
        tcpStream().expires_after(lingerTime);
        discardUntilEnd();
    }

    void discardUntilEnd() {
        auto scratch = std::make_shared<std::array<char, 4096>>();
        tcpStream().async_read_some(asio::buffer(*scratch),
                                    [scratch, self = self()](error_code ec, std::size_t) {
                                        if (ec) return self->close();
                                        self->discardUntilEnd();
                                    });
    }

    void close() {
        error_code ignored;
        tcpStream().socket().shutdown(tcp::socket::shutdown_both, ignored);
        tcpStream().close();
    }

    // Waits for the next request of a keep-alive connection.
    void awaitRequest() {
        idle_ = true;
        if (server_.stopping) return close();
        if (buffer_.size() > 0) return readHeader(true);
        // What a large request left behind is not kept while the connection waits.
        if (buffer_.capacity() > 4 * idleReadSize) buffer_.shrink_to_fit();
        tcpStream().expires_after(server_.options.idleTimeout);
        stream_.async_read_some(buffer_.prepare(idleReadSize),
                                [self = self()](error_code ec, std::size_t n) {
                                    if (ec) return self->close();
                                    self->buffer_.commit(n);
                                    self->readHeader(true);
                                });
    }

    void readHeader(bool newDeadline) {
        idle_ = true;
        if (newDeadline) tcpStream().expires_after(server_.options.headerTimeout);
        parser_.emplace();
        parser_->header_limit(headerLimit);
        parser_->body_limit(boost::none);
        bhttp::async_read_header(
            stream_, buffer_, *parser_,
            [self = self()](error_code ec, std::size_t) { self->onHeader(ec); });
    }

    void answerAndClose(std::string answer) {
        auto data = std::make_shared<std::string>(std::move(answer));
        tcpStream().expires_after(server_.options.headerTimeout);
        asio::async_write(stream_, asio::buffer(*data),
                          [data, self = self()](error_code ec, std::size_t) {
                              if (ec) return self->close();
                              self->lingerThenClose();
                          });
    }

    void onHeader(error_code ec) {
        if (ec) {
            if (ec.category() != bhttp::make_error_code(bhttp::error::end_of_stream).category() ||
                ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) {
                return close();
            }
            if (ec == bhttp::error::header_limit) {
                return answerAndClose(ownAnswer(431, "request headers too large",
                                                "Request headers too large", false));
            }
            return answerAndClose(
                ownAnswer(400, "malformed request", "Malformed HTTP request", false));
        }
        idle_ = false;
        tcpStream().expires_never();
        auto& req = parser_->get();
        // A transfer coding other than chunked leaves the body's end unknown.
        if (req.count(bhttp::field::transfer_encoding) != 0 && !parser_->chunked()) {
            return answerAndClose(
                ownAnswer(400, "malformed request", "Malformed HTTP request", false));
        }
        auto contentEncoding = req[bhttp::field::content_encoding];
        if (!contentEncoding.empty() && !beast::iequals(contentEncoding, "identity")) {
            return answerAndClose(ownAnswer(415, "unsupported content encoding",
                                            "Request bodies are accepted without encoding", false));
        }
        bool hasBody = !parser_->is_done();
        beast::string_view methodText = req.method_string();
        auto method = parseMethod({methodText.data(), methodText.size()});
        if (!method) {
            static constexpr std::string_view notFound = "404 page not found";
            bool keep = req.keep_alive() && !hasBody;
            std::string answer =
                answerHead(404, "text/plain", {}, notFound.size(), keep, req.version() == 10);
            answer.append(notFound);
            if (!keep) return answerAndClose(std::move(answer));
            return writeThenContinue(std::make_shared<std::string>(std::move(answer)), true, false);
        }

        auto exchange = std::make_shared<Exchange>();
        exchange->method = *method;
        exchange->keepAlive = req.keep_alive();
        exchange->http10 = req.version() == 10;
        exchange->head = *method == Method::head;
        exchange->expectContinue =
            hasBody && beast::iequals(req[bhttp::field::expect], "100-continue");
        beast::string_view target = req.target();
        std::string_view targetText(target.data(), target.size());
        std::size_t question = targetText.find('?');
        exchange->path = percentDecode(targetText.substr(0, question), false);
        if (question != std::string_view::npos) {
            exchange->rawQuery = targetText.substr(question + 1);
            parseQuery(exchange->rawQuery, exchange->query);
        }
        exchange_ = exchange;
        streamed_ = streamEnded_ = chunked_ = broken_ = false;
        pendingHead_.clear();
        if (!hasBody) watchForHangUp();

        server_.inFlight.begin();
        bool queued = server_.pool.trySubmit([self = self()] { self->runHandler(); });
        if (!queued) {
            server_.inFlight.end();
            std::string busy = ownAnswer(503, "server busy", "Too many requests in progress",
                                         exchange->keepAlive && !hasBody);
            if (hasBody || !exchange->keepAlive) return answerAndClose(std::move(busy));
            return writeThenContinue(std::make_shared<std::string>(std::move(busy)), true, false);
        }
    }

    // Fires the request's stop token when the client goes away while the handler runs. Bytes
    // the client sends meanwhile (a pipelined request) are left for the next read.
    void watchForHangUp() {
        tcpStream().socket().async_wait(
            tcp::socket::wait_read, [exchange = exchange_, self = self()](error_code ec) {
                if (exchange->answered) return;
                if (ec != asio::error::operation_aborted &&
                    (ec || peerClosed(self->tcpStream().socket().native_handle()))) {
                    exchange->stop.request_stop();
                }
            });
    }

    void runHandler();

    void writeThenContinue(std::shared_ptr<std::string> answer, bool keepAlive, bool counted) {
        asio::async_write(stream_, asio::buffer(*answer),
                          [answer, keepAlive, counted, self = self()](error_code ec, std::size_t) {
                              if (counted) self->server_.inFlight.end();
                              if (ec) return self->close();
                              if (!keepAlive) return self->lingerThenClose();
                              self->awaitRequest();
                          });
    }

    // Ends a request whose answer went out streamed.
    void finishStreamed(bool keepAlive) {
        asio::post(stream_.get_executor(), [keepAlive, self = self()] {
            self->server_.inFlight.end();
            if (!keepAlive) return self->close();
            self->awaitRequest();
        });
    }

    Server::Impl& server_;
    Stream stream_;
    std::string peer_;
    std::list<std::weak_ptr<Session>>::iterator registration_;
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::buffer_body>> parser_;
    std::shared_ptr<Exchange> exchange_;
    bool idle_ = true;  // waiting for a request or reading its headers: closed at shutdown

    // The streamed answer of the current request (worker side).
    std::string pendingHead_;
    bool streamed_ = false;
    bool streamEnded_ = false;
    bool chunked_ = false;
    bool broken_ = false;
};

// The request as the router's handlers see it.
template <class Stream>
class ConnectionSource : public RequestSource {
  public:
    explicit ConnectionSource(Connection<Stream>& connection) : connection_(connection) {}

    std::string_view header(std::string_view name) const override {
        return connection_.header(name);
    }
    std::optional<std::string_view> query(std::string_view name) const override {
        for (const auto& [key, value] : connection_.exchange().query) {
            if (key == name) return std::string_view(value);
        }
        return std::nullopt;
    }
    std::string_view rawQuery() const override { return connection_.exchange().rawQuery; }
    std::string_view peerAddress() const override { return connection_.peer(); }
    bool readBody(const std::function<bool(std::string_view)>& sink) override {
        return connection_.readBody(sink);
    }
    std::stop_token stopToken() const override { return connection_.stopToken(); }
    std::size_t bodyLimit() const override { return connection_.bodyLimit(); }
    bool beginAnswer(const AnswerHead& head) override { return connection_.beginAnswer(head); }
    bool writeAnswer(std::string_view piece) override { return connection_.writeAnswer(piece); }
    bool endAnswer() override { return connection_.endAnswer(); }

  private:
    Connection<Stream>& connection_;
};

template <class Stream>
void Connection<Stream>::runHandler() {
    Exchange& exchange = *exchange_;
    ConnectionSource<Stream> source(*this);
    Context ctx(exchange.method, exchange.path, source);
    try {
        server_.router.serve(ctx);
    } catch (...) {
        ctx.resetResponse();
        ctx.text(500, "", "");
    }

    bool keepAlive = exchange.keepAlive && !server_.stopping;
    if (!bodyDone()) {
        auto remaining = parser_->content_length_remaining();
        if (parser_->chunked() || !remaining || *remaining > drainLimit ||
            !readBody([](std::string_view) { return true; })) {
            keepAlive = false;
        }
    }

    if (streamed_) {
        // Without its end the answer must not look complete: the connection is cut instead.
        if (!streamEnded_) keepAlive = false;
        exchange.answered = true;
        return finishStreamed(keepAlive && !broken_);
    }

    const std::string& body = ctx.responseBody();
    auto answer = std::make_shared<std::string>(answerHead(ctx.status(), ctx.contentType(),
                                                           ctx.responseHeaders(), body.size(),
                                                           keepAlive, exchange.http10));
    if (!exchange.head) answer->append(body);
    exchange.answered = true;
    asio::post(stream_.get_executor(), [answer, keepAlive, self = self()] {
        self->writeThenContinue(answer, keepAlive, true);
    });
}

}  // namespace

void Server::Impl::accept() {
    acceptor.async_accept(asio::make_strand(ioc), [this](error_code ec, tcp::socket socket) {
        onAccept(ec, std::move(socket));
    });
}

void Server::Impl::refuseOne() {
    if (reserveFd >= 0) ::close(reserveFd);
    int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) ::close(fd);
    reserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void Server::Impl::onAccept(error_code ec, tcp::socket socket) {
    if (stopping || !acceptor.is_open()) return;
    if (ec) {
        if (ec == asio::error::no_descriptors || ec.value() == ENFILE) {
            refuseOne();
        } else if (ec != asio::error::connection_aborted && ec.value() != EPROTO) {
            // Out of memory or buffers: try again shortly rather than spin.
            retryTimer.expires_after(std::chrono::milliseconds(50));
            retryTimer.async_wait([this](error_code) { accept(); });
            return;
        }
        return accept();
    }
    error_code peerError;
    tcp::endpoint peer = socket.remote_endpoint(peerError);
    std::string address = peerError ? std::string() : addressText(peer.address());
    if (!peerError && admit(address)) {
        std::shared_ptr<Session> session;
        if (tls) {
            session = std::make_shared<Connection<beast::ssl_stream<beast::tcp_stream>>>(
                *this, address, std::move(socket), *tls);
        } else {
            session =
                std::make_shared<Connection<beast::tcp_stream>>(*this, address, std::move(socket));
        }
        session->start();
    }
    accept();
}

Server::Server(const Router& router, ServerOptions options)
    : impl_(std::make_unique<Impl>(router, std::move(options))) {}

Server::~Server() {
    impl_->stopping = true;
    asio::post(impl_->acceptor.get_executor(), [impl = impl_.get()] {
        error_code ignored;
        impl->acceptor.close(ignored);
    });
    impl_->eachSession([](Session& s) { s.stopRequest(); });
    {
        std::unique_lock lock(impl_->servingMutex);
        impl_->ended = true;
        impl_->ioc.stop();
        impl_->servingEnded.wait(lock, [&] { return !impl_->serving; });
    }
    for (auto& t : impl_->threads) t.join();
    if (impl_->reserveFd >= 0) ::close(impl_->reserveFd);
}

Result<void> Server::bind() {
    auto port = parsePort(impl_->options.port);
    if (!port) return wrap("listen", port.error());

    if (const auto& files = impl_->options.tls) {
        asio::ssl::context ctx(asio::ssl::context::tls_server);
        ctx.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                        asio::ssl::context::no_sslv3 | asio::ssl::context::no_compression);
        SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
        // Idle connections give their TLS buffers back.
        SSL_CTX_set_mode(ctx.native_handle(), SSL_MODE_RELEASE_BUFFERS);
        error_code ec;
        ctx.use_certificate_chain_file(files->certPath, ec);
        if (!ec) ctx.use_private_key_file(files->keyPath, asio::ssl::context::pem, ec);
        if (ec || SSL_CTX_check_private_key(ctx.native_handle()) != 1) {
            return failf("load TLS certificate {} and key {}: unusable", files->certPath,
                         files->keyPath);
        }
        impl_->tls.emplace(std::move(ctx));
    }

    const std::string& host = impl_->options.host;
    auto listenOn = [&](const asio::ip::address& address) -> error_code {
        error_code ec;
        tcp::acceptor& acceptor = impl_->acceptor;
        tcp::endpoint endpoint(address, static_cast<unsigned short>(*port));
        if (acceptor.is_open()) acceptor.close(ec);
        acceptor.open(endpoint.protocol(), ec);
        if (ec) return ec;
        // Address reuse only: a second agent must fail to bind rather than share the port.
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (address.is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
        acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) acceptor.native_non_blocking(true, ec);
        if (ec) {
            error_code ignored;
            acceptor.close(ignored);
        }
        return ec;
    };
    error_code ec;
    if (host.empty()) {
        ec = listenOn(asio::ip::address_v6::any());
        if (ec) ec = listenOn(asio::ip::address_v4::any());
    } else {
        tcp::resolver resolver(impl_->ioc);
        auto results = resolver.resolve(host, std::to_string(*port), ec);
        if (!ec) {
            for (const auto& entry : results) {
                ec = listenOn(entry.endpoint().address());
                if (!ec) break;
            }
        }
    }
    if (ec) return failf("listen tcp {}:{}: {}", host, *port, ec.message());
    impl_->reserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    return {};
}

int Server::boundPort() const {
    error_code ec;
    auto endpoint = impl_->acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

Result<void> Server::serve() {
    asio::post(impl_->acceptor.get_executor(), [impl = impl_.get()] { impl->accept(); });
    auto work = asio::make_work_guard(impl_->ioc);
    {
        std::lock_guard lock(impl_->servingMutex);
        if (impl_->ended) return {};
        impl_->serving = true;
        for (unsigned i = 1; i < impl_->threadCount; ++i) {
            impl_->threads.emplace_back([impl = impl_.get()] { impl->ioc.run(); });
        }
    }
    impl_->ioc.run();
    std::lock_guard lock(impl_->servingMutex);
    impl_->serving = false;
    impl_->servingEnded.notify_all();
    return {};
}

Result<void> Server::shutdown(std::chrono::steady_clock::time_point deadline) {
    impl_->stopping = true;
    std::promise<void> closed;
    asio::post(impl_->acceptor.get_executor(), [impl = impl_.get(), &closed] {
        error_code ignored;
        impl->acceptor.close(ignored);
        impl->retryTimer.cancel();
        closed.set_value();
    });
    closed.get_future().wait_until(deadline);
    impl_->eachSession([](Session& s) { s.closeIfIdle(); });
    std::unique_lock lock(impl_->inFlight.mutex);
    if (!impl_->inFlight.idle.wait_until(lock, deadline,
                                         [&] { return impl_->inFlight.count == 0; })) {
        lock.unlock();
        impl_->eachSession([](Session& s) { s.stopRequest(); });
        return fail("context deadline exceeded");
    }
    return {};
}

}  // namespace tamrel::http
