/*
 * Runs the HTTP middleware and the log helpers against a fake request and compares status, body
 * and headers byte for byte. A middleware is called directly with a context and the handler that
 * stands behind it, so no router or socket takes part. Each table row builds its own request and
 * context, which keeps one row's headers and answer out of the next. The last test checks the JSON
 * envelope that the refusals in the first test also use.
 */
#include <gtest/gtest.h>

#include "core/http/middleware.hpp"
#include "support/fake_request.hpp"

namespace tamrel::http {
namespace {

using test::FakeRequest;

// Its body shows up only when the middleware under test calls the next handler, so "reached" tells
// a passed request from a refused one.
const Handler reached = [](Context& ctx) { ctx.text(200, "text/plain", "reached"); };

TEST(BearerToken, Cases) {
    struct Case {
        std::optional<std::string> header;
        int status;
        const char* body;
    };
    const char* missing =
        R"({"data":null,"error":"missing authorization header","message":"Authentication required"})";
    const char* format =
        R"({"data":null,"error":"invalid authorization header format","message":"Expected 'Bearer <token>'"})";
    const char* invalid =
        R"({"data":null,"error":"invalid token","message":"Authentication failed"})";
    const Case cases[] = {
        {"Bearer s3cret", 200, "reached"},
        {"bearer s3cret", 200, "reached"},
        {"BEARER s3cret", 200, "reached"},
        {std::nullopt, 401, missing},
        {"", 401, missing},
        {"Bearer", 401, format},
        {"Token s3cret", 401, format},
        {"Bearer  s3cret", 401, invalid},  // the token part then starts with a space
        {"Bearer s3cre", 401, invalid},
        {"Bearer s3cret ", 401, invalid},
        {"Bearer S3CRET", 401, invalid},
    };
    Middleware bearer = bearerToken("s3cret");
    for (const Case& c : cases) {
        FakeRequest request;
        // std::nullopt leaves the header out, while "" sets it with no text; both rows expect the
        // "missing" answer, not the "format" one.
        if (c.header) request.headers["Authorization"] = *c.header;
        Context ctx(Method::get, "/api/v1/x", request);
        bearer(ctx, reached);
        EXPECT_EQ(ctx.status(), c.status) << c.header.value_or("(none)");
        EXPECT_EQ(ctx.responseBody(), c.body) << c.header.value_or("(none)");
    }
}

TEST(ClientAddressForLog, Cases) {
    struct Case {
        const char* forwardedFor;
        const char* realIp;
        const char* expected;
    };
    const Case cases[] = {
        {"", "", "192.0.2.1"},
        {"203.0.113.5, 10.0.0.1", "", "203.0.113.5"},
        {" 2001:db8::1 ", "203.0.113.9", "2001:db8::1"},
        {"", "203.0.113.9", "203.0.113.9"},
        {"not-an-address", "203.0.113.9", "203.0.113.9"},
        {"\"><script>", "junk", "192.0.2.1"},
    };
    for (const Case& c : cases) {
        FakeRequest request;
        if (*c.forwardedFor) request.headers["X-Forwarded-For"] = c.forwardedFor;
        if (*c.realIp) request.headers["X-Real-IP"] = c.realIp;
        Context ctx(Method::get, "/", request);
        EXPECT_EQ(clientAddressForLog(ctx), c.expected) << c.forwardedFor << " / " << c.realIp;
    }
}

TEST(PathForLog, EscapesWhatIsNotPrintableUtf8) {
    const std::pair<std::string, std::string> cases[] = {
        {"/api/v1/sites/example.com", "/api/v1/sites/example.com"},
        {"/caf\xc3\xa9", "/caf\xc3\xa9"},        // well-formed UTF-8 stays
        {"/api/v1/\xff\xc0", "/api/v1/%FF%C0"},  // stray bytes
        {"/a\nb\x01\x7f", "/a%0Ab%01%7F"},       // control bytes
        {"/x\xe2\x82", "/x%E2%82"},              // cut sequence
        {"/\xc0\xaf", "/%C0%AF"},                // overlong "/"
        {"/\xed\xa0\x80", "/%ED%A0%80"},         // surrogate
    };
    for (const auto& [path, expected] : cases) {
        std::string logged = pathForLog(path);
        EXPECT_EQ(logged, expected);
        // Between quotes the escaped path must be a valid JSON string; a raw newline or a stray
        // byte such as \xff would be rejected here.
        EXPECT_TRUE(Json::accept("\"" + logged + "\"")) << logged;
    }
}

TEST(Recovery, ThrowingHandlerAnswers500WithEmptyBody) {
    FakeRequest request;
    Context ctx(Method::get, "/boom", request);
    // One header is set before the handler runs, and the handler sets a 200 with a body before it
    // throws. The checks below expect all of it to be gone.
    ctx.setHeader("X-Half", "written");
    recoveryMiddleware()(ctx, [](Context& c) {
        c.text(200, "text/plain", "partial");
        throw std::runtime_error("boom");
    });
    EXPECT_EQ(ctx.status(), 500);
    EXPECT_EQ(ctx.responseBody(), "");
    EXPECT_TRUE(ctx.responseHeaders().empty());
}

TEST(Envelope, KeyOrderAndBytes) {
    FakeRequest request;
    Context ctx(Method::get, "/", request);
    // "username" must stay ahead of "domain" as written here; sorted keys would turn them round
    // and change the bytes.
    ctx.envelope(201, Json{{"username", "web1"}, {"domain", "a.example"}}, nullptr,
                 "Site created successfully");
    EXPECT_EQ(ctx.status(), 201);
    EXPECT_EQ(ctx.contentType(), "application/json; charset=utf-8");
    EXPECT_EQ(ctx.responseBody(),
              R"({"data":{"username":"web1","domain":"a.example"},"error":null,)"
              R"("message":"Site created successfully"})");

    // The lone \xff is not UTF-8 and comes out as U+FFFD (ef bf bd), while the "ü" before it
    // stays. The second envelope replaces the first instead of being added to it.
    ctx.envelope(400, nullptr, "invalid_username", "Ungültiger Benutzername \xff");
    EXPECT_EQ(ctx.responseBody(),
              "{\"data\":null,\"error\":\"invalid_username\",\"message\":\"Ungültiger "
              "Benutzername \xef\xbf\xbd\"}");
}

}  // namespace
}  // namespace tamrel::http
