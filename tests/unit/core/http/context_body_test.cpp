// Reading a JSON body into memory stops at the server's limit with a 413 that the handler cannot
// overwrite.
#include <gtest/gtest.h>

#include "support/fake_request.hpp"

namespace tamrel::http {
namespace {

// Hands out the body one byte at a time and counts the bytes, so a test can tell how far it was
// read. A byte is counted before the sink sees it, which includes the one that is refused.
class LimitedRequest : public test::FakeRequest {
  public:
    std::size_t limit = 8;
    std::size_t pieces = 0;
    std::size_t bodyLimit() const override { return limit; }
    bool readBody(const std::function<bool(std::string_view)>& sink) override {
        for (char c : bodyText) {
            ++pieces;
            if (!sink(std::string_view(&c, 1))) return false;
        }
        return true;
    }
};

struct Small {
    std::string a;
};

TEST(ContextBody, LimitAnswers413WhateverTheHandlerWritesNext) {
    const char* tooLarge =
        R"({"data":null,"error":"request body too large","message":"Request body exceeds 8 bytes"})";
    struct Case {
        std::string body;
        std::string contentLength;
        bool fits;
        std::size_t piecesRead;
    };
    // With a limit of 8, the 7 bytes of the first body fit. The second has 9 and is stopped at its
    // ninth byte. The third has 13 and says so in its header.
    const Case cases[] = {
        {R"({"a":1})", "", true, 7},
        {R"({"a":"x"})", "", false, 9},        // read until the limit is passed, then stopped
        {R"({"a":"xxxxx"})", "13", false, 0},  // announced too large: nothing read
    };
    for (const Case& c : cases) {
        LimitedRequest request;
        request.bodyText = c.body;
        // Left out where empty, so that the limit can be noticed only while reading.
        if (!c.contentLength.empty()) request.headers["Content-Length"] = c.contentLength;
        Context ctx(Method::post, "/x", request);
        auto body = ctx.body();
        EXPECT_EQ(bool(body), c.fits) << c.body;
        EXPECT_EQ(request.pieces, c.piecesRead) << c.body;
        if (c.fits) continue;
        // What a handler would do after a failed read. Both calls must leave the 413 as it is,
        // without the late header.
        ctx.envelope(400, nullptr, "bad", "Invalid request body");
        ctx.setHeader("X-Late", "1");
        EXPECT_EQ(ctx.status(), 413);
        EXPECT_EQ(ctx.responseBody(), tooLarge);
        EXPECT_TRUE(ctx.responseHeaders().empty());
    }
}

}  // namespace
}  // namespace tamrel::http
