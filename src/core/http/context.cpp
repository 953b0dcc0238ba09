#include "core/http/context.hpp"

#include <array>

namespace tamrel::http {

namespace {

constexpr std::array<std::string_view, methodCount> methodNames = {
    "GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"};

constexpr std::string_view jsonContentType = "application/json; charset=utf-8";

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

Result<std::string_view> Context::body() {
    if (!body_ && !bodyFailed_) {
        std::string text;
        bool ok = source_.readBody([&](std::string_view piece) {
            text.append(piece);
            return true;
        });
        if (ok) {
            body_ = std::move(text);
        } else {
            bodyFailed_ = true;
        }
    }
    if (bodyFailed_) return fail("reading request body failed");
    return std::string_view(*body_);
}

void Context::drainBody() {
    if (body_ || bodyFailed_) return;
    bodyFailed_ = !source_.readBody([](std::string_view) { return true; });
    if (!bodyFailed_) body_.emplace();
}

void Context::envelope(int status, Json data, Json error, std::string_view message) {
    Json answer = Json::object();
    answer["data"] = std::move(data);
    answer["error"] = std::move(error);
    answer["message"] = message;
    json(status, answer);
}

void Context::json(int status, const Json& value) {
    text(status, jsonContentType, dumpJson(value));
}

void Context::text(int status, std::string_view contentType, std::string body) {
    status_ = status;
    contentType_ = contentType;
    responseBody_ = std::move(body);
}

void Context::setHeader(std::string_view name, std::string_view value) {
    responseHeaders_.emplace_back(name, value);
}

void Context::resetResponse() {
    status_ = 0;
    contentType_.clear();
    responseBody_.clear();
    responseHeaders_.clear();
}

}  // namespace tamrel::http
