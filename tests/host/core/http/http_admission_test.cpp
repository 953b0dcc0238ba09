// Who gets in and for how long: strangers flooding the server with idle connections, or with
// bodies they declare and never send, never keep the panel out; a stranger's request has a few
// seconds in all and its body is never waited for unasked; bodies must keep a minimum rate,
// large bodies share a budget, and every request on a reused connection gets its answer. Plain
// HTTP on loopback, clients from 127.0.0.2 and up.
#include <sys/resource.h>

#include <future>
#include <latch>
#include <semaphore>
#include <thread>

#include <gtest/gtest.h>

#include "core/http/middleware.hpp"
#include "core/http/server.hpp"
#include "support/authenticated_echo.hpp"
#include "test_server.hpp"

namespace tamrel::test {
namespace {

using namespace std::chrono_literals;
using http::Context;

constexpr const char* token = "admission-test-token";

void raiseDescriptorLimit(rlim_t needed) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_GE(limit.rlim_cur, needed);
}

std::string echoRequest(std::string_view body) {
    return fmt::format(
        "POST /api/echo HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {}\r\nContent-Length: "
        "{}\r\n\r\n{}",
        token, body.size(), body);
}

constexpr std::string_view healthRequest = "GET /health HTTP/1.1\r\nHost: x\r\n\r\n";

// Opens `perAddress` connections from each of 127.0.0.2 … 127.0.0.9 that never send a byte.
void flood(std::vector<std::unique_ptr<RawClient>>& held, int port, int perAddress) {
    for (int a = 2; a <= 9; ++a) {
        std::string from = fmt::format("127.0.0.{}", a);
        for (int i = 0; i < perAddress; ++i) {
            held.push_back(std::make_unique<RawClient>(port, from.c_str()));
        }
    }
}

TEST(HttpAdmission, PanelGetsEveryCallThroughWhileStrangersHoldEveryPlace) {
    raiseDescriptorLimit(8192);
    http::ServerOptions options;
    options.token = token;
    options.trustedSource = "127.0.0.1";
    options.limits.maxConnections = 256;
    options.limits.maxConnectionsPerAddress = 64;
    // Long enough that only the caps decide who gets a place during the test.
    options.strangerTimeout = 120s;
    TestServer t(options);
    addAuthenticatedEcho(t.router, token);
    ASSERT_TRUE(t.start());

    std::vector<std::unique_ptr<RawClient>> strangers;
    flood(strangers, t.port(), 250);  // 2,000 connections for 256 places
    RawClient panel(t.port(), "127.0.0.10");
    ASSERT_TRUE(panel.send(echoRequest("first")));
    ASSERT_NE(panel.readUntil("first").find("200 OK"), std::string::npos);

    for (int round = 0; round < 3; ++round) {
        // The strangers re-open their places; the panel's connection, once authenticated, keeps
        // its own, and new connections of the panel find one.
        strangers.clear();
        flood(strangers, t.port(), 250);
        for (int call = 0; call < 5; ++call) {
            std::string body = fmt::format("round {} call {}", round, call);
            RawClient trusted(t.port());
            ASSERT_TRUE(trusted.send(echoRequest(body)));
            EXPECT_NE(trusted.readUntil(body).find("200 OK"), std::string::npos) << body;
            RawClient fresh(t.port(), "127.0.0.11");
            ASSERT_TRUE(fresh.send(echoRequest(body)));
            EXPECT_NE(fresh.readUntil(body).find("200 OK"), std::string::npos) << body;
            std::string again = body + " again";
            ASSERT_TRUE(panel.send(echoRequest(again))) << again;
            EXPECT_NE(panel.readUntil(again).find(again), std::string::npos) << again;
        }
    }
    // The strangers were turned away or closed for room: no more held than there are places.
    std::size_t closed = 0;
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         closed < strangers.size() - 256 && std::chrono::steady_clock::now() < deadline;) {
        closed = 0;
        for (auto& s : strangers) closed += s->closedNow() ? 1 : 0;
    }
    EXPECT_GE(closed, strangers.size() - 256);
}

TEST(HttpAdmission, StrangerHasSecondsForItsRequestThePanelHasTheUsualTime) {
    http::ServerOptions options;
    options.token = token;
    options.trustedSource = "127.0.0.1";
    options.strangerTimeout = 2s;
    TestServer t(options);
    addAuthenticatedEcho(t.router, token);
    ASSERT_TRUE(t.start());

    RawClient authenticated(t.port(), "127.0.0.3");
    ASSERT_TRUE(authenticated.send(echoRequest("hello")));
    ASSERT_NE(authenticated.readUntil("hello").find("200 OK"), std::string::npos);
    auto start = std::chrono::steady_clock::now();
    RawClient stranger(t.port(), "127.0.0.2");
    RawClient trusted(t.port());
    // Half a request each, then silence.
    ASSERT_TRUE(stranger.send("GET /health HTTP/1.1\r\n"));
    ASSERT_TRUE(trusted.send("GET /health HTTP/1.1\r\n"));
    ASSERT_TRUE(authenticated.send("GET /health HTTP/1.1\r\n"));
    EXPECT_EQ(stranger.readUntilClosed(30s), "");
    EXPECT_TRUE(stranger.closedByServer());
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 2s);
    EXPECT_LT(elapsed, 20s);
    for (RawClient* c : {&trusted, &authenticated}) {
        ASSERT_FALSE(c->closedNow());
        ASSERT_TRUE(c->send("Host: x\r\n\r\n"));
        EXPECT_NE(c->readUntil("\"OK\"}").find("200 OK"), std::string::npos);
    }
}

// A stranger's body is waited for only while a public handler reads it, and only until the
// stranger's deadline; a route behind the token answers 401 without waiting for it at all.
TEST(HttpAdmission, StrangersBodyIsNeverWaitedForPastItsSeconds) {
    http::ServerOptions options;
    options.token = token;
    options.strangerTimeout = 2s;
    options.bodyGrace = 600s;  // only the stranger's deadline can end the wait below
    TestServer t(options);
    addAuthenticatedEcho(t.router, token);
    t.router.handle(http::Method::post, "/public", [](Context& ctx) {
        auto body = ctx.body();
        ctx.text(body ? 200 : 400, "text/plain", body ? "read" : "unread");
    });
    ASSERT_TRUE(t.start());

    for (const char* path : {"/api/echo", "/public"}) {
        RawClient stranger(t.port(), "127.0.0.2");
        ASSERT_TRUE(stranger.send(fmt::format(
            "POST {} HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 65536\r\n\r\n",
            path)));
        std::string answer = stranger.readUntilClosed(120s);
        EXPECT_TRUE(stranger.closedByServer()) << path;
        if (std::string_view(path) == "/api/echo") {
            // Not even asked for.
            EXPECT_TRUE(answer.starts_with("HTTP/1.1 401")) << answer;
            EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
        }
    }
    // The panel's body is asked for and read at its own pace.
    RawClient panel(t.port(), "127.0.0.3");
    ASSERT_TRUE(panel.send(
        fmt::format("POST /public HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {}\r\nExpect: "
                    "100-continue\r\nContent-Length: 4\r\n\r\n",
                    token)));
    ASSERT_NE(panel.readUntil("100 Continue").find("100 Continue"), std::string::npos);
    std::this_thread::sleep_for(3s);  // longer than a stranger may take
    ASSERT_TRUE(panel.send("body"));
    EXPECT_NE(panel.readUntil("read").find("200 OK"), std::string::npos);
}

// 20 addresses each hold their 64 places with requests that declare a body and never send it,
// to a route behind the token and to a public route that reads bodies, re-opening every place
// the server closes. The panel, calling from an address of its own that is not trusted, gets
// every answer: strangers are answered or cut within seconds and never hold more than their
// half of the workers.
TEST(HttpAdmission, PanelGetsThroughWhileStrangersHoldWorkersWithBodiesTheyNeverSend) {
    raiseDescriptorLimit(8192);
    http::ServerOptions options;
    options.token = token;
    TestServer t(options);
    addAuthenticatedEcho(t.router, token);
    t.router.handle(http::Method::post, "/public", [](Context& ctx) {
        auto body = ctx.body();
        ctx.text(200, "text/plain", body ? "read" : "unread");
    });
    ASSERT_TRUE(t.start());

    constexpr int addresses = 20;
    constexpr int perAddress = 64;
    auto open = [&](int slot) {
        auto c = std::make_unique<RawClient>(
            t.port(), fmt::format("127.0.0.{}", 2 + slot / perAddress).c_str());
        (void)c->send(fmt::format("POST {} HTTP/1.1\r\nHost: x\r\nContent-Length: 65536\r\n\r\n",
                                  slot % 2 == 0 ? "/api/echo" : "/public"));
        return c;
    };
    std::vector<std::unique_ptr<RawClient>> held;
    for (int slot = 0; slot < addresses * perAddress; ++slot) held.push_back(open(slot));
    std::atomic<bool> done{false};
    std::atomic<int> reopened{0};
    std::thread flood([&] {
        while (!done) {
            for (std::size_t slot = 0; slot < held.size() && !done; ++slot) {
                if (!held[slot]->closedNow()) continue;
                held[slot] = open(static_cast<int>(slot));
                ++reopened;
            }
            std::this_thread::sleep_for(10ms);  // the flood's pace, not a wait for the server
        }
    });

    for (int call = 0; call < 12; ++call) {
        std::string body = fmt::format("panel call {}", call);
        RawClient panel(t.port(), "127.0.0.40");
        ASSERT_TRUE(panel.send(echoRequest(body)));
        EXPECT_NE(panel.readUntil(body).find("200 OK"), std::string::npos) << body;
    }
    done = true;
    flood.join();
    EXPECT_GT(reopened, 0);  // the server answered or cut the strangers and they came back
}

TEST(HttpAdmission, AuthenticatedBodiesTricklingInAreCut) {
    http::ServerOptions options;
    options.token = token;
    options.bodyGrace = 2s;
    options.bodyMinBytesPerSecond = 1024;
    TestServer t(options);
    addAuthenticatedEcho(t.router, token);
    ASSERT_TRUE(t.start());

    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 20; ++i) {
        slow.push_back(std::make_unique<RawClient>(t.port(), "127.0.0.2"));
        ASSERT_TRUE(slow.back()->send(
            fmt::format("POST /api/echo HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {}\r\n"
                        "Content-Length: 1000\r\n\r\n",
                        token)));
    }
    auto start = std::chrono::steady_clock::now();
    std::size_t open = slow.size();
    while (open > 0 && std::chrono::steady_clock::now() - start < 60s) {
        open = 0;
        for (auto& c : slow) {
            if (c->closedNow()) continue;
            ++open;
            c->send("x");  // a byte every quarter second: far below the rate
        }
        std::this_thread::sleep_for(250ms);  // the pace of the trickle, not a wait for the server
    }
    EXPECT_EQ(open, 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
    // A body at a normal pace still goes through.
    RawClient quick(t.port(), "127.0.0.2");
    ASSERT_TRUE(quick.send(echoRequest(std::string(100000, 'q'))));
    EXPECT_NE(quick.readUntil(std::string(100000, 'q')).find("200 OK"), std::string::npos);
}

TEST(HttpAdmission, LargeBodiesWaitForTheirShareOfTheBudget) {
    http::ServerOptions options;
    options.limits.maxJsonBody = 1 << 20;  // a budget of two such bodies
    TestServer t(options);
    std::counting_semaphore<8> release(0);
    std::atomic<int> holding{0};
    std::atomic<int> most{0};
    t.router.handle(http::Method::post, "/big", [&](Context& ctx) {
        auto body = ctx.body();
        if (!body) return ctx.envelope(400, nullptr, body.error().text(), "Invalid body");
        int now = ++holding;
        for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        release.acquire();
        --holding;
        ctx.text(200, "text/plain", std::to_string(body->size()));
    });
    ASSERT_TRUE(t.start());

    const std::string body(900 * 1024, 'b');
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(std::make_unique<RawClient>(t.port()));
        ASSERT_TRUE(clients.back()->send(fmt::format(
            "POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n{}", body.size(), body)));
    }
    while (holding < 2) std::this_thread::yield();
    release.release(4);
    for (auto& c : clients) {
        EXPECT_NE(c->readUntil(std::to_string(body.size())).find("200 OK"), std::string::npos);
    }
    EXPECT_EQ(most, 2);  // never more bodies held than the budget has room for
}

TEST(HttpAdmission, EveryRequestOnAReusedConnectionGetsItsAnswer) {
    http::ServerOptions options;
    options.token = token;
    TestServer t(options);
    // A download that streams without reading what the client sent, and a refusal that answers
    // before the body.
    t.router.handle(http::Method::get, "/export", [](Context& ctx) {
        ctx.beginStream(200, "application/octet-stream");
        ctx.writeStream("archive");
        ctx.endStream();
    });
    t.router.handle(http::Method::post, "/refuse", [](Context& ctx) {
        ctx.envelope(400, nullptr, "invalid database name", "Invalid database name");
    });
    ASSERT_TRUE(t.start());

    const std::string panel = fmt::format("Authorization: Bearer {}\r\n", token);
    struct Case {
        const char* what;
        const char* request;
        std::string authorization;
        std::size_t bodySize;
        const char* answer;
        bool closes;  // a body too large to drain: Connection: close after the answer
    } cases[] = {
        {"stream, small body", "GET /export", panel, 100, "archive", false},
        {"stream, large body", "GET /export", panel, 200000, "archive", true},
        {"refusal, small body", "POST /refuse", panel, 100, "Invalid database name", false},
        {"refusal, large body", "POST /refuse", panel, 200000, "Invalid database name", true},
    };
    for (const Case& c : cases) {
        RawClient client(t.port());
        ASSERT_TRUE(client.send(healthRequest));
        ASSERT_NE(client.readUntil("\"OK\"}").find("200 OK"), std::string::npos) << c.what;
        std::string request =
            fmt::format("{} HTTP/1.1\r\nHost: x\r\n{}Content-Length: {}\r\n\r\n{}", c.request,
                        c.authorization, c.bodySize, std::string(c.bodySize, 'z'));
        auto sent = std::async(std::launch::async, [&] { return client.send(request); });
        std::string answer = client.readUntil(c.answer);
        EXPECT_NE(answer.find(c.answer), std::string::npos) << c.what << ": " << answer;
        if (c.closes) {
            EXPECT_NE(answer.find("Connection: close"), std::string::npos) << c.what;
            client.readUntilClosed();
            EXPECT_TRUE(client.closedByServer()) << c.what;
            sent.wait();
        } else {
            EXPECT_TRUE(sent.get()) << c.what;
            ASSERT_TRUE(client.send(healthRequest)) << c.what;
            EXPECT_NE(client.readUntil("\"OK\"}").find("\"OK\"}"), std::string::npos) << c.what;
        }
    }
}

}  // namespace
}  // namespace tamrel::test
