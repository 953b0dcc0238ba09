#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/error.hpp"
#include "core/http/body_budget.hpp"
#include "core/json/bind.hpp"
#include "core/json/json.hpp"

namespace tamrel::http {

enum class Method : std::uint8_t { get, head, post, put, patch, del, options };
inline constexpr std::size_t methodCount = 7;

std::optional<Method> parseMethod(std::string_view text);
std::string_view methodName(Method method);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Status and headers of a streamed answer.
struct AnswerHead {
    int status = 200;
    std::string contentType;
    HeaderList headers;
    // A known body length goes out as Content-Length; without one the body is chunked.
    std::optional<std::uint64_t> length;
};

// Where a request's headers, query and body come from: the server, or a test.
class RequestSource {
  public:
    virtual ~RequestSource() = default;
    // The first value of the header, or "" when the request has none.
    virtual std::string_view header(std::string_view name) const = 0;
    // The first value of the query parameter, if present.
    virtual std::optional<std::string_view> query(std::string_view name) const = 0;
    virtual std::string_view rawQuery() const = 0;
    virtual std::string_view peerAddress() const = 0;
    // Streams the request body to `sink` in pieces; returns false when reading failed.
    virtual bool readBody(const std::function<bool(std::string_view)>& sink) = 0;

    // Fires when the client hangs up, or when the server stops waiting for the request.
    virtual std::stop_token stopToken() const { return {}; }
    // The most a body read whole into memory may hold.
    virtual std::size_t bodyLimit() const { return SIZE_MAX; }
    // What large bodies read whole share; none: no bound but each body's limit.
    virtual BodyBudget* bodyBudget() { return nullptr; }
    // The connection is one of the web server in front of the agent (nginx's account on this
    // host): its X-Real-IP names the client it forwards for.
    virtual bool fromLocalProxy() const { return false; }

    // A streamed answer: the head goes out with the first piece. Each call returns false once
    // the answer cannot go on (the client is gone, or streaming is not supported here).
    virtual bool beginAnswer(const AnswerHead& head) { return false; }
    virtual bool writeAnswer(std::string_view piece) { return false; }
    virtual bool endAnswer() { return false; }
};

// The request and the answer of one call of a route handler.
class Context {
  public:
    Context(Method method, std::string_view path, RequestSource& source)
        : method_(method), path_(path), source_(source) {}

    Method method() const { return method_; }
    std::string_view path() const { return path_; }
    std::string_view header(std::string_view name) const { return source_.header(name); }
    std::optional<std::string_view> query(std::string_view name) const {
        return source_.query(name);
    }
    std::string_view rawQuery() const { return source_.rawQuery(); }
    std::string_view peerAddress() const { return source_.peerAddress(); }
    // Fires when the client hangs up or the agent stops; hand it to long-running work.
    std::stop_token stopToken() const { return source_.stopToken(); }
    // See RequestSource::fromLocalProxy.
    bool fromLocalProxy() const { return source_.fromLocalProxy(); }

    // The value of a path parameter (":username" is asked for as "username"), or "".
    std::string_view param(std::string_view name) const;
    void addParam(std::string_view name, std::string_view value) {
        params_.emplace_back(name, std::string(value));
    }
    void clearParams() { params_.clear(); }

    // The whole request body, read on first use. A body beyond the server's limit is not read:
    // the answer becomes 413 with the envelope, and later answers of the handler are ignored.
    // A large body first waits for its share of the server's body budget; when none comes free
    // in time the answer becomes 503 the same way.
    Result<std::string_view> body();
    // Reads and discards what is left of the body, so the connection can carry the next request.
    void drainBody();
    // Hands the body to `sink` piece by piece as it arrives, with no limit of its own: for
    // uploads that go to disk. The first error of `sink` stops the reading and is returned; so
    // is a failed read (the client hung up or broke the framing). The body can be read once,
    // whole or in pieces.
    Result<void> readBody(const std::function<Result<void>(std::string_view)>& sink);

    template <BindableRecord T>
    Result<T> bindJson() {
        auto text = body();
        if (!text) return std::unexpected(text.error());
        return tamrel::bindJson<T>(*text);
    }

    // Binds the body into T; when that fails, answers 400 with the binding's error and `message`
    // and returns nothing, so the handler only has to return.
    template <BindableRecord T>
    std::optional<T> bindJsonOr400(std::string_view message = "Invalid request body") {
        auto bound = bindJson<T>();
        if (bound) return std::move(*bound);
        envelope(400, nullptr, bound.error().text(), message);
        return std::nullopt;
    }

    // The answer: the common envelope {"data", "error", "message"} in that key order.
    void envelope(int status, Json data, Json error, std::string_view message);
    void json(int status, const Json& value);
    // A JSON answer whose text was built beforehand (an answer that never changes).
    void jsonText(int status, std::string body);
    void text(int status, std::string_view contentType, std::string body);
    void setHeader(std::string_view name, std::string_view value);
    // The first value of an answer header set so far (name in any case), and its removal.
    std::optional<std::string_view> responseHeader(std::string_view name) const;
    void removeHeader(std::string_view name);
    // Forgets what was written so far (used when a handler fails half-way).
    void resetResponse();

    // A streamed answer, written piece by piece while the handler runs. It is complete only
    // after endStream(): a handler that fails or returns before it leaves the client with a cut
    // answer, never one that looks whole. Each call returns false once the client is gone.
    bool beginStream(int status, std::string_view contentType,
                     std::optional<std::uint64_t> length = std::nullopt);
    bool writeStream(std::string_view piece);
    bool endStream();
    bool streaming() const { return streaming_; }

    int status() const { return status_ == 0 ? 200 : status_; }
    bool written() const { return status_ != 0; }
    const std::string& responseBody() const { return responseBody_; }
    const std::string& contentType() const { return contentType_; }
    const HeaderList& responseHeaders() const { return responseHeaders_; }

  private:
    // Holds `bytes` of the body budget in all (small bodies need none); false when they did not
    // come free in time.
    bool holdBodyMemory(std::size_t bytes);
    void refuseBody(int status, std::string_view error, std::string message);

    Method method_;
    std::string_view path_;
    RequestSource& source_;
    std::vector<std::pair<std::string_view, std::string>> params_;
    std::optional<std::string> body_;
    bool bodyFailed_ = false;
    bool bodyStreamed_ = false;
    bool bodyTooLarge_ = false;
    bool answerFixed_ = false;  // a 413 or 503 stands whatever the handler writes after it
    BodyBudgetShare budgetHeld_;
    bool streaming_ = false;

    int status_ = 0;
    std::string contentType_;
    std::string responseBody_;
    HeaderList responseHeaders_;
};

}  // namespace tamrel::http
