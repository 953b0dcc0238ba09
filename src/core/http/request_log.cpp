#include <arpa/inet.h>

#include <chrono>

#include "core/http/middleware.hpp"
#include "core/log/log.hpp"

namespace tamrel::http {

namespace {

std::string_view trimSpaces(std::string_view s) {
    size_t first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool isAddress(std::string_view text) {
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return false;
    char buf[INET6_ADDRSTRLEN];
    text.copy(buf, text.size());
    buf[text.size()] = '\0';
    unsigned char out[sizeof(in6_addr)];
    return inet_pton(AF_INET, buf, out) == 1 || inet_pton(AF_INET6, buf, out) == 1;
}

}  // namespace

std::string clientAddressForLog(const Context& ctx) {
    std::string_view forwarded = ctx.header("X-Forwarded-For");
    std::string_view first = trimSpaces(forwarded.substr(0, forwarded.find(',')));
    if (isAddress(first)) return std::string(first);
    std::string_view real = trimSpaces(ctx.header("X-Real-IP"));
    if (isAddress(real)) return std::string(real);
    return std::string(ctx.peerAddress());
}

Middleware requestLogger() {
    return [](Context& ctx, const Handler& next) {
        auto start = std::chrono::steady_clock::now();
        next(ctx);
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        logInfo("request", {{"method", methodName(ctx.method())},
                            {"path", ctx.path()},
                            {"status", ctx.status()},
                            {"duration_ms", static_cast<long long>(elapsed.count())},
                            {"ip", clientAddressForLog(ctx)}});
    };
}

}  // namespace tamrel::http
