#pragma once

// One HTTP connection: reads requests, hands each to a worker running the router, and writes the
// answers, whole or streamed. Included by the listener alone, which makes the connections.

#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <charconv>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/http/answer_text.hpp"
#include "core/http/middleware.hpp"
#include "core/http/request_target.hpp"
#include "core/http/server_state.hpp"
#include "core/http/tls_stream.hpp"

namespace tamrel::http {

namespace beast = boost::beast;
namespace bhttp = beast::http;

constexpr std::size_t headerLimit = 64 * 1024;
// Unread body left by a handler is read and dropped up to this size to keep the connection;
// beyond it the connection closes after the answer.
constexpr std::size_t drainLimit = 64 * 1024;
constexpr std::size_t bodyPiece = 64 * 1024;
// Bytes read ahead while waiting for a keep-alive request: a panel request's headers mostly, and
// little held by each idle connection.
constexpr std::size_t idleReadSize = 512;
// How long a connection closed after an answer keeps reading what the client still sends.
constexpr auto lingerTime = std::chrono::seconds(5);

// True when the kernel has seen the peer close its side (or the connection is gone).
inline bool peerClosed(int fd) {
    tcp_info info{};
    socklen_t len = sizeof(info);
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return true;
    return info.tcpi_state != TCP_ESTABLISHED;
}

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
    // The request showed the token: only then is its unread body read and dropped.
    bool authenticated = false;
    // The panel's request (see Session): not held to a stranger's deadline, a worker of its own.
    bool panel = false;
    // The body so far, for its rate (worker side).
    std::optional<std::chrono::steady_clock::time_point> bodyStart;
    std::uint64_t bodyRead = 0;
};

template <class Stream>
class Connection : public Session {
  public:
    static constexpr bool secure = !std::is_same_v<Stream, beast::tcp_stream>;

    template <class... Args>
    Connection(Server::Impl& server, std::string peer, Args&&... args)
        : server_(server), stream_(std::forward<Args>(args)...), peer_(std::move(peer)) {}

    ~Connection() override { server_.leave(*this); }

    void start() override {
        error_code ignored;
        tcpStream().socket().set_option(tcp::no_delay(true), ignored);
        requestStart_ = std::chrono::steady_clock::now();
        tcpStream().expires_after(headerTimeout());
        if constexpr (secure) {
            stream_.async_handshake(asio::ssl::stream_base::server,
                                    [self = self()](error_code ec, std::size_t) {
                                        if (ec) return;
                                        self->readHeader(false);
                                    });
        } else {
            asio::dispatch(stream_.get_executor(), [self = self()] { self->readHeader(false); });
        }
    }

    void closeIfIdle() override {
        asio::post(stream_.get_executor(), [self = self()] {
            if (self->idle) self->close();
        });
    }

    void stopRequest() override {
        asio::post(stream_.get_executor(), [self = self()] {
            if (self->exchange_) self->exchange_->stop.request_stop();
            self->close();
        });
    }

    // --- Called by the worker running the handler; each waits for the connection's event loop.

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
        return onLoop<Piece>([this, buffer, capacity](std::promise<Piece>& result) {
            auto read = [this, buffer, capacity, &result] {
                if (auto deadline = bodyDeadline()) {
                    tcpStream().expires_at(*deadline);
                } else {
                    tcpStream().expires_never();
                }
                auto& body = parser_->get().body();
                body.data = buffer;
                body.size = capacity;
                bhttp::async_read(
                    stream_, buffer_, *parser_,
                    [this, capacity, &result, self = self()](error_code ec, std::size_t) {
                        if (ec == bhttp::error::need_buffer) ec = {};
                        std::size_t got = capacity - parser_->get().body().size;
                        exchange_->bodyRead += got;
                        if (ec) exchange_->stop.request_stop();
                        if (!ec && parser_->is_done()) {
                            tcpStream().expires_never();
                            watchForHangUp();
                        }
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

    // Whether what is left of the body is read and dropped after the answer, to keep the
    // connection: a small rest of a request that showed the token; of a stranger's only what has
    // already arrived. A stranger's body is never waited for beyond what its handler reads: its
    // connection closes instead.
    bool drainable() const {
        if (bodyDone()) return true;
        auto remaining = parser_->content_length_remaining();
        if (parser_->chunked() || !remaining) return false;
        if (!exchange_->authenticated) return *remaining <= buffer_.size();
        return *remaining <= drainLimit;
    }

    // A body must come at the server's minimum rate once its grace has passed, whoever sends it:
    // a body trickling in would hold a worker and a place for as long as the client likes. A
    // stranger's body must besides be whole by its request's deadline.
    std::optional<std::chrono::steady_clock::time_point> bodyDeadline() {
        if (!exchange_->bodyStart) exchange_->bodyStart = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::time_point> deadline;
        if (std::size_t rate = server_.options.bodyMinBytesPerSecond; rate != 0) {
            deadline = *exchange_->bodyStart + server_.options.bodyGrace +
                       std::chrono::seconds(exchange_->bodyRead / rate);
        }
        if (!exchange_->panel) {
            auto strangers = requestStart_ + server_.options.strangerTimeout;
            if (!deadline || strangers < *deadline) deadline = strangers;
        }
        return deadline;
    }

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
        error_code ec = onLoop<error_code>([this, data](std::promise<error_code>& result) {
            limitStrangersWrite();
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
        // A body left unread that will not be drained after the answer: the connection closes.
        if (!drainable()) exchange_->keepAlive = false;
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
    BodyBudget& bodyBudget() { return server_.bodyBudget; }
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

    // Runs `start` on the connection's event loop and waits for the result it sets. Gives up when
    // the server stops running, so no worker waits forever on an event loop that has ended.
    template <class T, class F>
    T onLoop(F start) {
        // A quick handler runs on the loop itself, which cannot wait for itself: what it may not
        // do (read a body, stream) fails at once.
        if (runningHere_) {
            if constexpr (std::is_same_v<T, error_code>) {
                return asio::error::operation_not_supported;
            } else {
                return T{asio::error::operation_not_supported};
            }
        }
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
        idle = true;
        if (server_.stopping) return close();
        if (buffer_.size() > 0) return readHeader(true);
        // A waiting connection keeps no request and no read buffer beyond the small one its
        // next request's first bytes go to: reading them at once, rather than waiting until
        // bytes are readable and then reading, spares each request a round of the event loop.
        parser_.reset();
        exchange_.reset();
        buffer_.shrink_to_fit();
        tcpStream().expires_after(server_.options.idleTimeout);
        stream_.async_read_some(buffer_.prepare(idleReadSize),
                                [self = self()](error_code ec, std::size_t n) {
                                    if (ec) return self->close();
                                    self->buffer_.commit(n);
                                    self->readHeader(true);
                                });
    }

    // A client that has shown no token gets a short time for its headers (and, on a new
    // connection, its TLS handshake): strangers cannot hold places the panel needs.
    std::chrono::seconds headerTimeout() const {
        return trusted || authenticated ? server_.options.headerTimeout
                                        : server_.options.strangerTimeout;
    }

    // A stranger that does not read its answer is not waited for long either.
    void limitStrangersWrite() {
        if (!trusted && !authenticated) tcpStream().expires_after(server_.options.strangerTimeout);
    }

    void readHeader(bool newDeadline) {
        idle = true;
        if (newDeadline) {
            requestStart_ = std::chrono::steady_clock::now();
            tcpStream().expires_after(headerTimeout());
        }
        parser_ = std::make_unique<bhttp::request_parser<bhttp::buffer_body>>();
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
        idle = false;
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
        // Who sent the request is known before any handler runs: a stranger's request never
        // takes a worker the panel's needs.
        const std::string& token = server_.options.token;
        exchange->authenticated =
            !token.empty() && checkBearer(header("Authorization"), token) == BearerCheck::passed;
        if (exchange->authenticated) authenticated = true;
        exchange->panel = trusted || authenticated;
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

        server_.inFlight.begin();
        if (!hasBody && server_.router.quick(*method, exchange->path)) {
            runningHere_ = true;
            runHandler();
            runningHere_ = false;
            return;
        }
        if (!hasBody) watchForHangUp();
        bool queued = server_.pool.trySubmit([self = self()] { self->runHandler(); },
                                             exchange->panel ? Share::panel : Share::stranger);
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
        limitStrangersWrite();
        asio::async_write(stream_, asio::buffer(*answer),
                          [answer, keepAlive, counted, self = self()](error_code ec, std::size_t) {
                              if (counted) self->server_.inFlight.end();
                              if (ec) return self->close();
                              if (!keepAlive) return self->lingerThenClose();
                              self->awaitRequest();
                          });
    }

    // Ends a request whose answer went out streamed. An answer that went out whole is not cut
    // off by closing at once: bytes of the client still unread would make it a reset.
    enum class Ending { keepAlive, closeAfterAnswer, cut };
    void finishStreamed(Ending ending) {
        asio::post(stream_.get_executor(), [ending, self = self()] {
            self->server_.inFlight.end();
            if (ending == Ending::cut) return self->close();
            if (ending == Ending::closeAfterAnswer) return self->lingerThenClose();
            self->awaitRequest();
        });
    }

    Server::Impl& server_;
    Stream stream_;
    std::string peer_;
    beast::flat_buffer buffer_;
    // Held apart from the connection, so that a waiting keep-alive connection does not carry an
    // empty parser.
    std::unique_ptr<bhttp::request_parser<bhttp::buffer_body>> parser_;
    std::shared_ptr<Exchange> exchange_;
    bool runningHere_ = false;  // a quick handler runs on the connection's loop
    // When the current request's time began: the connection's start or its first byte.
    std::chrono::steady_clock::time_point requestStart_;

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
    BodyBudget* bodyBudget() override { return &connection_.bodyBudget(); }
    bool fromLocalProxy() const override { return connection_.fromLocalProxy; }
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
    if (!bodyDone() && (!drainable() || !readBody([](std::string_view) { return true; }))) {
        keepAlive = false;
    }

    if (streamed_) {
        exchange.answered = true;
        // Without its end the answer must not look complete: the connection is cut instead.
        if (!streamEnded_ || broken_) return finishStreamed(Ending::cut);
        return finishStreamed(keepAlive ? Ending::keepAlive : Ending::closeAfterAnswer);
    }

    const std::string& body = ctx.responseBody();
    auto answer = std::make_shared<std::string>(answerHead(ctx.status(), ctx.contentType(),
                                                           ctx.responseHeaders(), body.size(),
                                                           keepAlive, exchange.http10));
    if (!exchange.head) answer->append(body);
    exchange.answered = true;
    // From a worker this is a post; a quick handler's answer goes out at once.
    asio::dispatch(stream_.get_executor(), [answer, keepAlive, self = self()] {
        self->writeThenContinue(answer, keepAlive, true);
    });
}

}  // namespace tamrel::http
