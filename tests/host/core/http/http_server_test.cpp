// The HTTP server with routes of the test's own: slow and blocking handlers, streamed answers,
// hang-ups, the worker queue, connection caps, time limits and malformed requests. Plain HTTP
// on loopback; the agent's TLS side is covered by the agent tests.
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <latch>
#include <semaphore>

#include <gtest/gtest.h>

#include "core/fs/unique_fd.hpp"
#include "core/http/middleware.hpp"
#include "core/http/server.hpp"
#include "support/authenticated_echo.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"
#include "test_server.hpp"

namespace tamrel::test {
namespace {

using namespace std::chrono_literals;
using http::Context;

// Both sides take this same constant: the echo route through addAuthenticatedEcho and the client
// through HttpClient's constructor. A test that builds a client with an empty string or no second
// argument only calls routes that need no token.
constexpr const char* token = "server-test-token";

// Room for both ends of a thousand connections in this one process.
void raiseDescriptorLimit() {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    // Raising the soft limit up to the hard one needs no privilege, and it stays raised for the
    // rest of the process.
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    // A thousand connections take 2000 descriptors, as client and server live in this process; the
    // other 100 leave room for listeners, logs and the like.
    ASSERT_GE(limit.rlim_cur, 2100u);
}

TEST(HttpServer, SlowHandlerDelaysNeitherHealthNorOtherRequests) {
    TestServer t;
    // The latch tells the test that the handler is running, and the semaphore keeps it there until
    // the test lets go. Together they replace sleeps: whatever happens between entered.wait() and
    // release.release() happens while the slow request is in progress.
    std::latch entered(1);
    std::binary_semaphore release(0);
    t.router.handle(http::Method::get, "/slow", [&](Context& ctx) {
        entered.count_down();
        release.acquire();
        ctx.text(200, "text/plain", "done");
    });
    addAuthenticatedEcho(t.router, token);
    ASSERT_TRUE(t.start());

    // runShell returns only when curl has ended, which needs the release further down, so it runs
    // on a thread of its own. Called directly it would block the test until curl's own 120 s
    // limit.
    auto slow = std::async(std::launch::async, [&] {
        return runShell("curl -s --max-time 120 " + t.url("/slow")).output;
    });
    entered.wait();
    HttpClient client(t.url(), token, 10s);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(client.get("/health").status, 200);
    HttpResponse echo = client.send({.method = "POST", .path = "/api/echo", .body = "ping"});
    EXPECT_EQ(echo.status, 200);
    EXPECT_EQ(echo.body, "ping");
    // The release has to come before slow.get(), which waits for the answer the handler is still
    // holding back.
    release.release();
    EXPECT_EQ(slow.get(), "done");
}

TEST(HttpServer, QuickRouteAnswersWhileEveryWorkerIsBusy) {
    http::ServerOptions options;
    options.limits.workers = 1;
    // With one worker and no queue, a single running request fills the server, and the next one
    // that needs a worker is refused instead of waiting.
    options.limits.queue = 0;
    TestServer t(options);
    std::latch entered(1);
    std::binary_semaphore release(0);
    t.router.handle(http::Method::get, "/slow", [&](Context& ctx) {
        entered.count_down();
        release.acquire();
        ctx.text(200, "text/plain", "done");
    });
    http::RouteGroup root(t.router, "");
    root.quickGet("/quick", [](Context& ctx) { ctx.text(200, "text/plain", "quick"); });
    // What a quick handler must not do fails instead of hanging the connection's loop.
    root.quickGet("/quick-stream", [](Context& ctx) {
        // The flag is true only if the stream both began and took a piece. The handler then tries
        // to replace the stream with an ordinary 500, and the test expects neither "streamed" nor
        // "refused" to reach the client.
        bool written = ctx.beginStream(200, "text/plain") && ctx.writeStream("x");
        ctx.resetResponse();
        ctx.text(500, "text/plain", written ? "streamed" : "refused");
    });
    ASSERT_TRUE(t.start());

    RawClient running(t.port());
    ASSERT_TRUE(running.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
    entered.wait();
    HttpClient client(t.url(), "", 10s);
    // This also shows that /health is an ordinary route that needs a worker, unlike /quick, which
    // answers in the same state.
    EXPECT_EQ(client.get("/health").status, 503);  // the one worker is taken
    for (int i = 0; i < 5; ++i) EXPECT_EQ(client.get("/quick").body, "quick");
    RawClient streaming(t.port());
    ASSERT_TRUE(streaming.send("GET /quick-stream HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(streaming.readUntilClosed(), "");  // cut, never an answer that looks whole
    EXPECT_TRUE(streaming.closedByServer());
    // Cutting one connection for its handler's misuse must leave the loop able to serve others,
    // and the only worker is still held at this point.
    EXPECT_EQ(client.get("/quick").body, "quick");
    release.release();
    EXPECT_NE(running.readUntil("done").find("200 OK"), std::string::npos);
}

TEST(HttpServer, FullQueueAnswers503WithTheEnvelope) {
    http::ServerOptions options;
    options.limits.workers = 1;
    // The server has room for two requests, one running and one queued, so three requests leave
    // exactly one to refuse.
    options.limits.queue = 1;
    TestServer t(options);
    std::latch entered(1);
    std::counting_semaphore<2> release(0);
    t.router.handle(http::Method::get, "/slow", [&](Context& ctx) {
        entered.count_down();
        release.acquire();
        ctx.text(200, "text/plain", "done");
    });
    ASSERT_TRUE(t.start());

    RawClient running(t.port()), second(t.port()), third(t.port());
    ASSERT_TRUE(running.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
    // The first request must hold the worker before the others are sent. Otherwise it could itself
    // be the one queued or refused, and the search below looks only at the other two.
    entered.wait();
    // One of the next two waits in the queue, the other finds it full.
    ASSERT_TRUE(second.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(third.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
    RawClient* refused = nullptr;
    RawClient* queued = nullptr;
    // The two requests travel on separate connections, so either may reach the queue first. The
    // loop polls both in turn for 20 ms each until one shows a 503; the other must then be the
    // queued one.
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         !refused && std::chrono::steady_clock::now() < deadline;) {
        if (second.readUntil("}", 20ms).find("503") != std::string::npos) {
            refused = &second, queued = &third;
        } else if (third.readUntil("}", 20ms).find("503") != std::string::npos) {
            refused = &third, queued = &second;
        }
    }
    ASSERT_NE(refused, nullptr);
    // readUntil returns what the connection has received so far, including bytes read by earlier
    // calls, so the refusal already seen in the loop can be checked here in full.
    EXPECT_NE(
        refused->readUntil("}").find(
            R"({"data":null,"error":"server busy","message":"Too many requests in progress"})"),
        std::string::npos);
    // Two permits are needed, one for the running handler and one for the queued request, which
    // enters the same handler once the worker is free.
    release.release(2);
    EXPECT_NE(running.readUntil("done").find("200 OK"), std::string::npos);
    EXPECT_NE(queued->readUntil("done").find("200 OK"), std::string::npos);
    EXPECT_EQ(HttpClient(t.url()).get("/health").status, 200);
}

TEST(HttpServer, StreamFailingMidwayReachesCurlAsAnError) {
    TestServer t;
    t.router.use(http::recoveryMiddleware());
    t.router.handle(http::Method::get, "/dump", [](Context& ctx) {
        // One route serves both runs: without the parameter it writes 8 pieces of 64 KiB, 524288
        // bytes in all. With it, the exception comes after the fourth piece, at 262144 bytes, when
        // the 200 status can no longer be changed.
        bool fail = ctx.query("fail").has_value();
        std::string piece(64 * 1024, 'x');
        ctx.beginStream(200, "application/octet-stream");
        for (int i = 0; i < 8; ++i) {
            // A false result means the piece could not be written, so the handler gives up without
            // endStream, leaving the answer visibly incomplete.
            if (!ctx.writeStream(piece)) return;
            if (fail && i == 3) throw std::runtime_error("dump failed");
        }
        ctx.endStream();
    });
    ASSERT_TRUE(t.start());

    // The shell prints curl's exit code after a space and then the size of the saved file, so one
    // string checks both that curl saw a complete answer and that no byte was lost.
    CommandResult whole =
        runShell("curl -s -o /tmp/whole " + t.url("/dump") + "; echo \" $?\"; wc -c </tmp/whole");
    EXPECT_EQ(whole.output, " 0\n524288\n");
    CommandResult cut = runShell("curl -s -o /dev/null " + t.url("/dump?fail=1") + "; echo $?");
    EXPECT_EQ(cut.output, "18\n");  // partial file: the final chunk never came
    EXPECT_EQ(HttpClient(t.url()).get("/health").status, 200);
}

TEST(HttpServer, HangUpFiresTheStopToken) {
    TestServer t;
    std::promise<void> fired;
    std::latch entered(1);
    t.router.handle(http::Method::get, "/follow", [&](Context& ctx) {
        // The callback is registered before the latch opens, so the client hangs up only once the
        // handler is listening. It runs at most once, as the promise requires, since a second
        // set_value would throw.
        std::stop_callback onStop(ctx.stopToken(), [&] { fired.set_value(); });
        entered.count_down();
        // Waits for the stop like a log follower waits for lines.
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        // The predicate is never true, so only a stop request ends this wait. Without one the
        // handler would keep its worker for good.
        cv.wait(lock, ctx.stopToken(), [] { return false; });
    });
    ASSERT_TRUE(t.start());

    RawClient client(t.port());
    ASSERT_TRUE(client.send("GET /follow HTTP/1.1\r\nHost: x\r\n\r\n"));
    entered.wait();
    client.close();
    EXPECT_EQ(fired.get_future().wait_for(30s), std::future_status::ready);
}

TEST(HttpServer, AttacksGetPromptAnswersWhileHealthAnswers) {
    TestServer t;
    addAuthenticatedEcho(t.router, token);
    ASSERT_TRUE(t.start());
    struct Case {
        const char* what;
        std::string request;
        const char* statusLine;
    };
    // The requests are raw text because an ordinary client would not send them. The huge body is
    // declared but never sent, so its 401 has to come from the headers alone. The compressed body
    // carries the token, so that it is refused for its encoding and not with a 401. A length
    // together with chunked coding gives two answers to where the body ends, and must be rejected.
    const Case cases[] = {
        {"negative length", "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n",
         "HTTP/1.1 400"},
        {"unknown transfer coding",
         "POST /api/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n",
         "HTTP/1.1 400"},
        {"length and chunked",
         "POST /api/echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
         "Content-Length: 5\r\n\r\n",
         "HTTP/1.1 400"},
        {"huge body without token",
         "POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000000\r\n\r\n",
         "HTTP/1.1 401"},
        {"compressed body",
         fmt::format("POST /api/echo HTTP/1.1\r\nHost: x\r\nContent-Encoding: gzip\r\n"
                     "Authorization: Bearer {}\r\nContent-Length: 4\r\n\r\n",
                     token),
         "HTTP/1.1 415"},
        {"huge headers",
         "GET /health HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n",
         "HTTP/1.1 431"},
    };
    HttpClient health(t.url(), "", 10s);
    // Each case gets a new connection, as the server is expected to close it after the refusal,
    // and a health check follows every case to show that the server still serves others.
    for (const Case& c : cases) {
        RawClient client(t.port());
        ASSERT_TRUE(client.send(c.request)) << c.what;
        // The answer comes and the connection closes without the client sending more.
        std::string answer = client.readUntilClosed();
        EXPECT_TRUE(answer.starts_with(c.statusLine)) << c.what << ": " << answer;
        EXPECT_TRUE(client.closedByServer()) << c.what;
        EXPECT_EQ(health.get("/health").status, 200) << c.what;
    }
}

TEST(HttpServer, JsonBodyOverTheLimitAnswers413) {
    http::ServerOptions options;
    options.limits.maxJsonBody = 1024;
    TestServer t(options);
    addAuthenticatedEcho(t.router, token);
    ASSERT_TRUE(t.start());
    HttpClient client(t.url(), token, 30s);
    // With Content-Length the server can tell from the headers that 4096 bytes exceed the limit of
    // 1024. A chunked body names no total, so the excess only shows while reading; both ways must
    // end in the same answer.
    const std::pair<std::string, const char*> cases[] = {
        {"", "Content-Length"},
        {"Transfer-Encoding: chunked", "chunked"},
    };
    for (const auto& [header, what] : cases) {
        HttpRequest request{.method = "POST", .path = "/api/echo", .body = std::string(4096, 'a')};
        if (!header.empty()) request.headers.push_back(header);
        HttpResponse r = client.send(request);
        EXPECT_EQ(r.status, 413) << what;
        EXPECT_EQ(r.json()["error"], "request body too large") << what;
    }
    HttpResponse fits = client.send({.method = "POST", .path = "/api/echo", .body = "small"});
    EXPECT_EQ(fits.body, "small");
}

TEST(HttpServer, HeadersSentSlowlyAreCutOffAtTheHeaderDeadline) {
    http::ServerOptions options;
    options.headerTimeout = 2s;
    TestServer t(options);
    ASSERT_TRUE(t.start());
    RawClient slow(t.port());
    // The text lacks the blank line that ends the headers, so the request is never complete. It
    // has 238 bytes, and at about 100 ms each, sending them all would take some 24 s.
    std::string request = "GET /health HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(200, 'p');
    auto start = std::chrono::steady_clock::now();
    for (char c : request) {
        // A failed send means the server has already gone. The read after the loop then picks up
        // the close if it has not been noticed yet.
        if (!slow.send(std::string_view(&c, 1))) break;
        // One byte at a time, each before the server would notice a pause.
        slow.readUntilClosed(100ms);
        if (slow.closedByServer()) break;
    }
    if (!slow.closedByServer()) slow.readUntilClosed(30s);
    EXPECT_TRUE(slow.closedByServer());
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 2s);
    // The bound lies well under the 24 s or so that the whole text takes, so a time limit that
    // started afresh with each byte would fail here.
    EXPECT_LT(elapsed, 15s);
}

TEST(HttpServer, ConnectionCapsRefuseNewConnectionsAndKeepTheOthers) {
    http::ServerOptions options;
    options.limits.maxConnectionsPerAddress = 3;
    TestServer t(options);
    ASSERT_TRUE(t.start());
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<RawClient>(t.port()));
        ASSERT_TRUE(held.back()->send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
        // Waiting for each answer makes sure the server has accepted and counted all three
        // connections before the fourth one arrives.
        ASSERT_NE(held.back()->readUntil("\"OK\"}").find("200 OK"), std::string::npos);
    }
    RawClient refused(t.port());
    // The result is ignored on purpose: the server may have closed the connection before the
    // request is sent.
    refused.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(refused.readUntilClosed(), "");  // closed at once, without an answer
    EXPECT_TRUE(refused.closedByServer());
    ASSERT_TRUE(held[0]->send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_NE(held[0]->readUntil("\"OK\"}").find("200 OK"), std::string::npos);
    held.pop_back();  // a freed place is taken again, once the server has seen the hang-up
    std::string answer;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The server learns of the hang-up at its own time, so an early attempt may still be refused.
    // A refused connection is closed and of no further use, hence a new one for each attempt; an
    // empty answer means try again.
    while (answer.empty() && std::chrono::steady_clock::now() < deadline) {
        RawClient again(t.port());
        again.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
        answer = again.readUntil("\"OK\"}", 5s);
        if (answer.empty()) std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(answer.find("200 OK"), std::string::npos);
}

TEST(HttpServer, IPv6ClientsAreCountedByTheirSlash64) {
    // The first two addresses share the prefix 2001:db8:1:2 and the third has 2001:db8:1:3. The
    // nodad flag skips duplicate address detection, so they can be used at once.
    shell(
        "ip -6 addr add 2001:db8:1:2::1/64 dev lo nodad && "
        "ip -6 addr add 2001:db8:1:2::2/64 dev lo nodad && "
        "ip -6 addr add 2001:db8:1:3::1/64 dev lo nodad");
    http::ServerOptions options;
    options.host = "::";
    // With a cap of one, the first connection uses up its whole prefix, so a second from that
    // prefix must fail while one from another prefix succeeds.
    options.limits.maxConnectionsPerAddress = 1;
    TestServer t(options);
    ASSERT_TRUE(t.start());
    auto ask = [&](RawClient& c) {
        EXPECT_TRUE(c.connected());
        c.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n");
        return c.readUntil("\"OK\"}");
    };
    RawClient held(t.port(), "2001:db8:1:2::1", "2001:db8:1:2::1");
    // The first connection must have been answered, and thus counted, before the next one tries.
    ASSERT_NE(ask(held).find("200 OK"), std::string::npos);
    RawClient samePrefix(t.port(), "2001:db8:1:2::2", "2001:db8:1:2::1");
    EXPECT_EQ(ask(samePrefix), "");  // another address of the same /64: over the cap
    EXPECT_TRUE(samePrefix.closedByServer());
    RawClient otherPrefix(t.port(), "2001:db8:1:3::1", "2001:db8:1:2::1");
    EXPECT_NE(ask(otherPrefix).find("200 OK"), std::string::npos);
}

TEST(HttpServer, ThousandIdleConnectionsWhileHealthAndAuthenticatedRoutesAnswer) {
    raiseDescriptorLimit();
    http::ServerOptions options;
    options.trustedSource = "127.0.0.1";  // beyond the cap of one address
    TestServer t(options);
    addAuthenticatedEcho(t.router, token);
    ASSERT_TRUE(t.start());
    std::vector<std::unique_ptr<RawClient>> idle;
    // All the requests are sent before any answer is read, so the server has to accept the
    // connections while many of their requests are still open. They go idle only after the second
    // loop.
    for (int i = 0; i < 1000; ++i) {
        idle.push_back(std::make_unique<RawClient>(t.port()));
        ASSERT_TRUE(idle.back()->send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n")) << i;
    }
    for (auto& c : idle) ASSERT_NE(c->readUntil("\"OK\"}").find("200 OK"), std::string::npos);

    HttpClient client(t.url(), token, 10s);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(client.get("/health").status, 200);
        EXPECT_EQ(client.send({.method = "POST", .path = "/api/echo", .body = "x"}).body, "x");
    }
    // The idle connections still work.
    ASSERT_TRUE(idle.front()->send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_NE(idle.front()->readUntil("\"OK\"}").find("200 OK"), std::string::npos);
}

TEST(HttpServer, ShutdownClosesIdleConnectionsAndWaitsForRunningRequests) {
    TestServer t;
    std::latch entered(1);
    std::binary_semaphore release(0);
    t.router.handle(http::Method::get, "/slow", [&](Context& ctx) {
        entered.count_down();
        release.acquire();
        ctx.text(200, "text/plain", "done");
    });
    ASSERT_TRUE(t.start());
    RawClient idle(t.port()), busy(t.port());
    ASSERT_TRUE(idle.send("GET /health HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_NE(idle.readUntil("\"OK\"}").find("200 OK"), std::string::npos);
    ASSERT_TRUE(busy.send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
    entered.wait();

    // Shutdown waits for the busy request, which ends only after the release below, so it must run
    // on another thread.
    auto stopped = std::async(std::launch::async, [&] {
        return t.server().shutdown(std::chrono::steady_clock::now() + 60s);
    });
    std::size_t answered = idle.readUntil("\"OK\"}").size();  // the answer before the shutdown
    // The size is unchanged when the connection closes, so the idle client got nothing beyond its
    // earlier answer. The slow handler is still held here, which shows that idle connections are
    // closed without waiting for running requests.
    EXPECT_EQ(idle.readUntilClosed().size(), answered);
    EXPECT_TRUE(idle.closedByServer());
    release.release();
    std::string answer = busy.readUntilClosed();
    EXPECT_NE(answer.find("200 OK"), std::string::npos);
    // The running request still gets its full answer, with the header telling the client not to
    // reuse the connection.
    EXPECT_NE(answer.find("Connection: close"), std::string::npos);
    EXPECT_TRUE(stopped.get());
}

}  // namespace
}  // namespace tamrel::test
