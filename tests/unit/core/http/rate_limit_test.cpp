#include "core/http/rate_limit.hpp"

#include <gtest/gtest.h>

#include "support/fake_request.hpp"

namespace tamrel::http {
namespace {

using namespace std::chrono_literals;

TEST(ClientRateLimit, BurstThenRefillPerClient) {
    ClientRateLimit limit(3, 60);  // three at once, one more per second
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.allow("198.51.100.1", start)) << i;
    EXPECT_FALSE(limit.allow("198.51.100.1", start));
    EXPECT_FALSE(limit.allow("::ffff:198.51.100.1", start));  // the same client, dual-stack
    EXPECT_TRUE(limit.allow("198.51.100.2", start));          // another client has its own
    // Another address of the same /64 is the same client.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(limit.allow("2001:db8:1:2::1", start));
    EXPECT_FALSE(limit.allow("2001:db8:1:2::ffff", start));
    EXPECT_TRUE(limit.allow("2001:db8:1:3::1", start));
    EXPECT_FALSE(limit.allow("198.51.100.1", start + 500ms));
    EXPECT_TRUE(limit.allow("198.51.100.1", start + 1100ms));
    EXPECT_FALSE(limit.allow("198.51.100.1", start + 1100ms));
}

// A request nginx forwards from this host counts against the client nginx names; anyone else's
// X-Real-IP is not believed, and nginx's without an address counts against nginx.
TEST(ClientRateLimit, ForwardedClientIsBelievedOnlyFromTheLocalProxy) {
    struct Case {
        const char* what;
        bool localProxy;
        const char* realIp;
        const char* counted;
    } cases[] = {
        {"nginx names the client", true, "203.0.113.7", "203.0.113.7"},
        {"nginx names an IPv6 client", true, "2001:db8::7", "2001:db8::7"},
        {"a stranger names a client", false, "203.0.113.7", "127.0.0.1"},
        {"nginx names no address", true, "203.0.113.7, 10.0.0.1", "127.0.0.1"},
        {"nginx names nothing", true, "", "127.0.0.1"},
    };
    for (const Case& c : cases) {
        test::FakeRequest request;
        request.peer = "127.0.0.1";
        request.localProxy = c.localProxy;
        if (*c.realIp != '\0') request.headers["X-Real-IP"] = c.realIp;
        Context ctx(Method::get, "/mail/config-v1.1.xml", request);
        EXPECT_EQ(limitedClient(ctx), c.counted) << c.what;
    }

    // Behind the limit, one client's burst leaves another's allowance whole.
    auto limit = std::make_shared<ClientRateLimit>(2, 1);
    Handler limited = rateLimited(limit, [](Context& ctx) { ctx.text(200, "text/plain", "ok"); });
    auto statusFor = [&](const char* client) {
        test::FakeRequest request;
        request.peer = "127.0.0.1";
        request.localProxy = true;
        request.headers["X-Real-IP"] = client;
        Context ctx(Method::get, "/mail/config-v1.1.xml", request);
        limited(ctx);
        return ctx.status();
    };
    for (int i = 0; i < 2; ++i) EXPECT_EQ(statusFor("203.0.113.1"), 200);
    EXPECT_EQ(statusFor("203.0.113.1"), 429);
    EXPECT_EQ(statusFor("203.0.113.2"), 200);
}

}  // namespace
}  // namespace tamrel::http
