/*
 * Holds the state of one request and the answer to it. The body comes from the source at most
 * once, and body_, bodyFailed_ and bodyStreamed_ record how, so that body(), readBody() and
 * drainBody() can be called in any order without a second read. A buffered answer ends in text(),
 * which the envelope and JSON methods share; a streamed one goes straight to the source and needs
 * beginStream() first and endStream() last. A refused body fixes the answer, after which text()
 * and setHeader() do nothing.
 */
#include "core/http/context.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

#include <fmt/format.h>

#include "core/text/ascii.hpp"

namespace tamrel::http {

namespace {

// The order must follow the Method enum, because parseMethod() and methodName() convert between
// index and enum value. The match is case-sensitive, so "get" is no method.
constexpr std::array<std::string_view, methodCount> methodNames = {
    "GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};

constexpr std::string_view jsonContentType = "application/json; charset=utf-8";

// Bodies up to this size are read without the body budget: the workers' number bounds them.
constexpr std::size_t budgetFreeBody = 256 * 1024;
// A body of unknown length takes its share of the budget in steps of this size as it grows.
constexpr std::size_t budgetStep = 1 << 20;
// How long a large body waits for its share before the answer is 503.
constexpr auto budgetWait = std::chrono::seconds(30);

}  // namespace

std::optional<Method> parseMethod(std::string_view text) {
    for (std::size_t i = 0; i < methodNames.size(); ++i) {
        if (methodNames[i] == text) return static_cast<Method>(i);
    }
    return std::nullopt;
}

std::string_view methodName(Method method) {
    return methodNames[static_cast<std::size_t>(method)];
}

std::string_view Context::param(std::string_view name) const {
    for (const auto& [key, value] : params_) {
        if (key == name) return value;
    }
    return {};
}

bool Context::holdBodyMemory(std::size_t bytes) {
    BodyBudget* budget = source_.bodyBudget();
    if (budget == nullptr || bytes <= budgetFreeBody) return true;
    // The deadline is taken anew at each call, so a body that grows in several steps may wait up
    // to 30 seconds at each of them.
    return budgetHeld_.growTo(*budget, bytes, std::chrono::steady_clock::now() + budgetWait,
                              stopToken());
}

// Headers the handler set earlier are dropped too. The answer is fixed only while status_ is not
// 0, so a later resetResponse() lets one more answer in.
void Context::refuseBody(int status, std::string_view error, std::string message) {
    resetResponse();
    envelope(status, nullptr, error, message);
    answerFixed_ = true;
}

Result<std::string_view> Context::body() {
    if (bodyStreamed_) return fail("request body already read");
    if (!body_ && !bodyFailed_) {
        std::size_t limit = source_.bodyLimit();
        std::string_view announced = header("Content-Length");
        std::uint64_t length = 0;
        auto [end, ec] =
            std::from_chars(announced.data(), announced.data() + announced.size(), length);
        // The whole header must be a number that fits: "12x" or a missing header counts as unknown
        // length, and then only the check on each piece enforces the limit.
        bool known =
            ec == std::errc() && end == announced.data() + announced.size() && !announced.empty();
        bodyTooLarge_ = known && length > limit;
        bool busy = !bodyTooLarge_ && known && !holdBodyMemory(length);
        std::string text;
        // The announced length at once: growing by doubling would hold up to twice the body.
        if (known && !bodyTooLarge_ && !busy) text.reserve(length);
        bool ok = !bodyTooLarge_ && !busy && source_.readBody([&](std::string_view piece) {
            // Subtracting cannot wrap, since the text never grows past the limit, whereas adding
            // the two sizes could overflow when the limit is SIZE_MAX.
            if (piece.size() > limit - text.size()) {
                bodyTooLarge_ = true;
                return false;
            }
            std::size_t size = text.size() + piece.size();
            // Asks for the next full step above the new size: at 3000000 bytes the division gives
            // 2, so the total requested is 3 MiB. The share is obtained before the piece is
            // appended.
            if (size > budgetHeld_.bytes() &&
                !holdBodyMemory((size / budgetStep + 1) * budgetStep)) {
                busy = true;
                return false;
            }
            text.append(piece);
            return true;
        });
        if (ok) {
            body_ = std::move(text);
        } else {
            // Set for a refusal as well as a failed read, so that later calls do not go back to a
            // source that is partly consumed.
            bodyFailed_ = true;
        }
        if (bodyTooLarge_) {
            refuseBody(413, "request body too large",
                       fmt::format("Request body exceeds {} bytes", limit));
        } else if (busy) {
            refuseBody(503, "server busy", "Too many large request bodies in progress");
        }
        if (busy) return fail("server busy");
    }
    // Tested before bodyFailed_, which is also set for a body over the limit, so repeated calls
    // keep giving the precise reason.
    if (bodyTooLarge_) return fail("request body too large");
    if (bodyFailed_) return fail("reading request body failed");
    return std::string_view(*body_);
}

void Context::drainBody() {
    if (body_ || bodyFailed_ || bodyStreamed_) return;
    bodyFailed_ = !source_.readBody([](std::string_view) { return true; });
    // Marks the body as read and empty: a later body() returns an empty view instead of reading
    // again.
    if (!bodyFailed_) body_.emplace();
}

Result<void> Context::readBody(const std::function<Result<void>(std::string_view)>& sink) {
    // A body already in memory reaches the sink as one piece; an empty one never calls it.
    if (body_) return body_->empty() ? Result<void>() : sink(*body_);
    if (bodyFailed_) return fail("reading request body failed");
    if (bodyStreamed_) return fail("request body already read");
    // Set before the first piece, so a stream that breaks off cannot be started again.
    bodyStreamed_ = true;
    Result<void> given;
    bool read = source_.readBody([&](std::string_view piece) {
        given = sink(piece);
        return given.has_value();
    });
    // The sink's own error comes first, so that a stop it asked for is not reported as a failed
    // read.
    if (!given) return given;
    if (!read) return fail("reading request body failed");
    return {};
}

void Context::envelope(int status, Json data, Json error, std::string_view message) {
    // The text of an object holding the three keys in this order, written around its values
    // rather than built as one more JSON value for every answer.
    std::string body = "{\"data\":";
    // The serializer appends to the same string as the lines around it, so the order of statements
    // is the order of the text. Invalid UTF-8 is replaced rather than thrown on. This class
    // belongs to the library's internal namespace, so check it when the library is updated.
    nlohmann::detail::serializer<Json> out(nlohmann::detail::output_adapter<char>(body), ' ',
                                           Json::error_handler_t::replace);
    out.dump(data, false, false, 0);
    body.append(",\"error\":");
    out.dump(error, false, false, 0);
    body.append(",\"message\":");
    // Going through a Json value quotes and escapes the message.
    out.dump(Json(message), false, false, 0);
    body.push_back('}');
    text(status, jsonContentType, std::move(body));
}

void Context::json(int status, const Json& value) {
    text(status, jsonContentType, dumpJson(value));
}

void Context::jsonText(int status, std::string body) {
    text(status, jsonContentType, std::move(body));
}

void Context::text(int status, std::string_view contentType, std::string body) {
    if (answerFixed_ && status_ != 0) return;
    status_ = status;
    contentType_ = contentType;
    responseBody_ = std::move(body);
}

void Context::setHeader(std::string_view name, std::string_view value) {
    if (answerFixed_ && status_ != 0) return;
    responseHeaders_.emplace_back(name, value);
}

std::optional<std::string_view> Context::responseHeader(std::string_view name) const {
    for (const auto& [key, value] : responseHeaders_) {
        if (text::equalsIgnoreCase(key, name)) return std::string_view(value);
    }
    return std::nullopt;
}

void Context::removeHeader(std::string_view name) {
    std::erase_if(responseHeaders_,
                  [&](const auto& h) { return text::equalsIgnoreCase(h.first, name); });
}

void Context::resetResponse() {
    status_ = 0;
    contentType_.clear();
    responseBody_.clear();
    responseHeaders_.clear();
}

bool Context::beginStream(int status, std::string_view contentType,
                          std::optional<std::uint64_t> length) {
    // A second call fails without touching the source or the recorded status, so one answer cannot
    // get two heads.
    if (streaming_) return false;
    streaming_ = true;
    status_ = status;
    contentType_ = contentType;
    return source_.beginAnswer({.status = status,
                                .contentType = contentType_,
                                .headers = responseHeaders_,
                                .length = length});
}

bool Context::writeStream(std::string_view piece) {
    return streaming_ && source_.writeAnswer(piece);
}

bool Context::endStream() {
    return streaming_ && source_.endAnswer();
}

}  // namespace tamrel::http
