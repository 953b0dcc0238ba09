#pragma once

#include <string>

#include "core/http/middleware.hpp"
#include "core/http/router.hpp"

namespace tamrel::test {

// POST /api/echo behind the bearer check for `token`: its handler reads the body and answers it
// back as text, or 400 when the body cannot be read.
inline void addAuthenticatedEcho(http::Router& router, std::string token) {
    const http::Middleware bearer[] = {http::bearerToken(std::move(token))};
    router.handle(
        http::Method::post, "/api/echo",
        [](http::Context& ctx) {
            auto body = ctx.body();
            if (!body) return ctx.envelope(400, nullptr, body.error().text(), "Invalid body");
            ctx.text(200, "text/plain", std::string(*body));
        },
        bearer);
}

}  // namespace tamrel::test
