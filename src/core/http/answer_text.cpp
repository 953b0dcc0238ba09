/*
 * Builds the head of an HTTP answer and, for answers the server gives by itself, the JSON body
 * behind it. The head tells the receiver how to find the end of the body, so `length` and
 * `keepAlive` must agree with what is sent afterwards and with what happens to the connection.
 */
#include "core/http/answer_text.hpp"

#include <boost/beast/http/status.hpp>

#include "core/json/json.hpp"

namespace tamrel::http {

namespace {

std::string_view reasonPhrase(int status) {
    auto reason =
        boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
    return {reason.data(), reason.size()};
}

// A line break inside a name or value would end the header early and turn the rest into a header
// of its own. Such a header is dropped and the answer still goes out.
bool headerSafe(std::string_view text) {
    return text.find_first_of("\r\n") == std::string_view::npos;
}

std::string envelopeText(std::string_view error, std::string_view message) {
    Json answer = Json::object();
    answer["data"] = nullptr;
    answer["error"] = error;
    answer["message"] = message;
    return dumpJson(answer);
}

}  // namespace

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
    // These statuses never carry a body, so they get neither a length nor a transfer encoding.
    bool bodyless = status == 204 || status == 304 || (status >= 100 && status < 200);
    if (!bodyless) {
        // A length of 0 is still a length and gives "Content-Length: 0".
        if (length) {
            out.append("Content-Length: ").append(std::to_string(*length)).append("\r\n");
        } else {
            out.append("Transfer-Encoding: chunked\r\n");
        }
    }
    // HTTP/1.1 keeps the connection open by default, so keeping it needs a header only for
    // HTTP/1.0.
    if (!keepAlive) {
        out.append("Connection: close\r\n");
    } else if (http10) {
        out.append("Connection: keep-alive\r\n");
    }
    out.append("\r\n");
    return out;
}

std::string ownAnswer(int status, std::string_view error, std::string_view message,
                      bool keepAlive) {
    // The body is built first because the head states its size in bytes.
    std::string body = envelopeText(error, message);
    return answerHead(status, jsonType, {}, body.size(), keepAlive, false) + body;
}

}  // namespace tamrel::http
