/*
 * Compares a request's Authorization header with one configured token and answers 401 with a
 * separate message for each kind of failure, so the next handler runs only on a match. The check
 * stands apart from the middleware because the connection also calls it before any handler runs.
 */
#include <openssl/crypto.h>

#include "core/http/middleware.hpp"
#include "core/text/ascii.hpp"

namespace tamrel::http {

namespace {

// Texts of different length never match; for equal lengths the time does not depend on where
// they differ.
bool constantTimeEquals(std::string_view given, std::string_view expected) {
    if (given.size() != expected.size()) return false;
    // Reads the same count from both buffers, so the size test above must come first.
    return CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace

BearerCheck checkBearer(std::string_view authorization, std::string_view token) {
    if (authorization.empty()) return BearerCheck::missing;
    size_t space = authorization.find(' ');
    // The scheme matches in any case: "BEARER abc" passes this test, while "abc" without a space
    // does not.
    if (space == std::string_view::npos ||
        !text::equalsIgnoreCase(authorization.substr(0, space), "bearer")) {
        return BearerCheck::badFormat;
    }
    // Everything after the first space counts: "Bearer  abc" with two spaces compares " abc" and
    // fails.
    if (!constantTimeEquals(authorization.substr(space + 1), token)) return BearerCheck::wrongToken;
    return BearerCheck::passed;
}

Middleware bearerToken(std::string token) {
    return [token = std::move(token)](Context& ctx, const Handler& next) {
        switch (checkBearer(ctx.header("Authorization"), token)) {
            case BearerCheck::missing:
                return ctx.envelope(401, nullptr, "missing authorization header",
                                    "Authentication required");
            case BearerCheck::badFormat:
                return ctx.envelope(401, nullptr, "invalid authorization header format",
                                    "Expected 'Bearer <token>'");
            case BearerCheck::wrongToken:
                return ctx.envelope(401, nullptr, "invalid token", "Authentication failed");
            case BearerCheck::passed:
                return next(ctx);
        }
    };
}

}  // namespace tamrel::http
