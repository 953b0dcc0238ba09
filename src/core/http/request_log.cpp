/*
 * Times each request around the rest of the chain and writes one log entry when it returns. The
 * path and the forwarding headers come with the request, so control and malformed bytes in the
 * path are escaped, and a header value is used only if it parses as an IP address.
 */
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

// inet_pton wants a terminated string, hence the copy. INET6_ADDRSTRLEN counts the terminator, so
// a text of that length would leave no room for it.
bool isAddress(std::string_view text) {
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return false;
    char buf[INET6_ADDRSTRLEN];
    text.copy(buf, text.size());
    buf[text.size()] = '\0';
    unsigned char out[sizeof(in6_addr)];
    return inet_pton(AF_INET, buf, out) == 1 || inet_pton(AF_INET6, buf, out) == 1;
}

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8SequenceLength(std::string_view s) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(0);
    // Leads 0x80 to 0xc1 give 0: they are continuation bytes or could only begin an overlong form.
    std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;
    if (lead > 0xf4 || length == 0 || s.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) return 0;
    }
    // Overlong forms, surrogates and code points beyond U+10FFFF.
    if ((lead == 0xe0 && byte(1) < 0xa0) || (lead == 0xed && byte(1) >= 0xa0) ||
        (lead == 0xf0 && byte(1) < 0x90) || (lead == 0xf4 && byte(1) >= 0x90)) {
        return 0;
    }
    return length;
}

}  // namespace

std::string pathForLog(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    while (!path.empty()) {
        auto c = static_cast<unsigned char>(path.front());
        std::size_t length = c < 0x80 ? 1 : utf8SequenceLength(path);
        if (c >= 0x20 && c != 0x7f && length > 0) {
            out.append(path.substr(0, length));
            path.remove_prefix(length);
            continue;
        }
        out.push_back('%');
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xf]);
        // Only the bad byte is consumed, so decoding resumes at the next one: the bytes C3 41 come
        // out as "%C3A".
        path.remove_prefix(1);
    }
    return out;
}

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
        // An exception passing through here skips the entry below, so recoveryMiddleware must run
        // inside this middleware for a failed request to be logged.
        next(ctx);
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        logInfo("request", {{"method", methodName(ctx.method())},
                            {"path", pathForLog(ctx.path())},
                            {"status", ctx.status()},
                            {"duration_ms", static_cast<long long>(elapsed.count())},
                            {"ip", clientAddressForLog(ctx)}});
    };
}

}  // namespace tamrel::http
