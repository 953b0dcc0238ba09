#include <openssl/crypto.h>

#include "core/http/middleware.hpp"
#include "core/text/ascii.hpp"

namespace tamrel::http {

namespace {

// Texts of different length never match; for equal lengths the time does not depend on where
// they differ.
bool constantTimeEquals(std::string_view given, std::string_view expected) {
    if (given.size() != expected.size()) return false;
    return CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace

Middleware bearerToken(std::string token) {
    return [token = std::move(token)](Context& ctx, const Handler& next) {
        std::string_view value = ctx.header("Authorization");
        if (value.empty()) {
            ctx.envelope(401, nullptr, "missing authorization header", "Authentication required");
            return;
        }
        size_t space = value.find(' ');
        if (space == std::string_view::npos ||
            !text::equalsIgnoreCase(value.substr(0, space), "bearer")) {
            ctx.envelope(401, nullptr, "invalid authorization header format",
                         "Expected 'Bearer <token>'");
            return;
        }
        if (!constantTimeEquals(value.substr(space + 1), token)) {
            ctx.envelope(401, nullptr, "invalid token", "Authentication failed");
            return;
        }
        ctx.markAuthenticated();
        next(ctx);
    };
}

}  // namespace tamrel::http
