// The API as the panel sees it: public and authenticated routes, the request log, the role groups
// and the whole route table answering over HTTPS.
#include <gtest/gtest.h>

#include "agent/route_table.hpp"
#include "core/version.hpp"
#include "support/agent_suite.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"

namespace tamrel::test {
namespace {

class ApiTest : public AgentSuite {};

TEST_F(ApiTest, HealthAnswersWithoutToken) {
    HttpClient client(agent->baseUrl());
    HttpResponse r = client.get("/health");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(
        r.body,
        fmt::format(R"({{"data":{{"status":"ok","version":"{}"}},"error":null,"message":"OK"}})",
                    agentVersion));
}

TEST_F(ApiTest, UnauthenticatedAnswers) {
    struct Case {
        std::vector<std::string> headers;
        const char* error;
    };
    const Case cases[] = {
        {{}, "missing authorization header"},
        {{"Authorization: Bearer"}, "invalid authorization header format"},
        {{"Authorization: Bearer "}, "invalid authorization header format"},
        {{"Authorization: Token " + agent->token()}, "invalid authorization header format"},
        {{"Authorization: Bearer  " + agent->token()}, "invalid token"},
        {{"Authorization: Bearer wrong", "Authorization: Bearer " + agent->token()},
         "invalid token"},
    };
    HttpClient client(agent->baseUrl());
    for (const Case& c : cases) {
        HttpResponse r = client.send(
            {.path = "/api/v1/system/version", .headers = c.headers, .withToken = false});
        EXPECT_EQ(r.status, 401) << c.error;
        EXPECT_EQ(r.json()["error"], c.error);
    }
    HttpResponse ok = client.send({.path = "/api/v1/system/version",
                                   .headers = {"Authorization: BEARER " + agent->token()},
                                   .withToken = false});
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, fmt::format(R"({{"data":{{"version":"{}"}},"error":null,"message":"OK"}})",
                                   agentVersion));
}

TEST_F(ApiTest, OneRequestLogLinePerAnsweredRequest) {
    // Every request of this test carries its own forwarded address, so its lines can be told
    // from those of the other tests sharing the agent.
    const std::string forwarded = "X-Forwarded-For: 203.0.113.77, 10.0.0.1";
    HttpClient client(agent->baseUrl(), agent->token());
    struct Case {
        std::string path;
        long status;
        bool withToken;
    };
    const Case cases[] = {
        {"/health?probe=1", 200, true},         {"/api/v1/nope", 404, true},
        {"/api/v1/system/version/", 301, true},  // redirected before any middleware: no line
        {"/api/v1/recovery/state", 200, true},  {"/api/v1/system/version", 401, false},
    };
    for (const Case& c : cases) {
        HttpResponse r =
            client.send({.path = c.path, .headers = {forwarded}, .withToken = c.withToken});
        EXPECT_EQ(r.status, c.status) << c.path;
    }

    auto mine = [](const Json& j) { return j["msg"] == "request" && j["ip"] == "203.0.113.77"; };
    ASSERT_TRUE(agent->waitForLog([&](const Json& j) { return mine(j) && j["status"] == 401; }));
    std::vector<std::string> seen;
    std::optional<Json> first;
    for (const Json& j : agent->logs()) {
        if (!mine(j)) continue;
        if (!first) first = j;
        seen.push_back(j["method"].get<std::string>() + " " + j["path"].get<std::string>() + " " +
                       std::to_string(j["status"].get<int>()));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"GET /health 200", "GET /api/v1/nope 404",
                                              "GET /api/v1/recovery/state 200",
                                              "GET /api/v1/system/version 401"}));
    std::vector<std::string> keys;
    for (auto it = first->begin(); it != first->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "method", "path", "status",
                                              "duration_ms", "ip"}));

    HttpClient direct(agent->baseUrl());
    ASSERT_EQ(direct.get("/health?direct=1").status, 200);
    EXPECT_TRUE(agent->waitForLog([](const Json& j) {
        return j["msg"] == "request" && j["path"] == "/health" && j["ip"] == "127.0.0.1";
    }));
}

// A GET that carries a body gets it read, and the next request on the connection is unharmed.
TEST_F(ApiTest, GetWithBodyLeavesTheConnectionClean) {
    CommandResult r = runShell(
        fmt::format("(printf 'GET /health HTTP/1.1\\r\\nHost: x\\r\\nContent-Length: 7\\r\\n\\r\\n"
                    "{{\"a\":1}}'; sleep 1; printf 'GET /health HTTP/1.1\\r\\nHost: x\\r\\n"
                    "Connection: close\\r\\n\\r\\n'; sleep 1) | "
                    "timeout 10 openssl s_client -quiet -connect 127.0.0.1:{} 2>/dev/null",
                    agent->port()));
    size_t answers = 0;
    for (size_t at = 0; (at = r.output.find("HTTP/1.1 200 OK", at)) != std::string::npos; ++at) {
        ++answers;
    }
    EXPECT_EQ(answers, 2u) << r.output;
}

// Every route of the table answers: 501 with the common envelope until its operation is built,
// never the router's 404. Path parameters get a plain value.
TEST_F(ApiTest, EveryRouteAnswers) {
    Config cfg;
    cfg.agentToken = agent->token();
    auto router = buildRouter(cfg);
    ASSERT_TRUE(router);
    ASSERT_FALSE((*router)->routes().empty());

    // Some operations wait on purpose before they answer (ClamAV's set-up waits up to two
    // minutes for its signature database), so every request gets longer than the usual minute.
    HttpClient patient(agent->baseUrl(), agent->token(), std::chrono::minutes(5));
    size_t answered = 0;
    for (const auto& route : (*router)->routes()) {
        std::string path;
        for (std::string_view rest = route.path; !rest.empty();) {
            size_t colon = rest.find(':');
            path.append(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            size_t end = rest.find('/', colon);
            path.append("x1");
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        }
        HttpResponse r = patient.send({.method = std::string(http::methodName(route.method)),
                                       .path = path,
                                       .json = Json::object()});
        std::string what = std::string(http::methodName(route.method)) + " " + path;
        EXPECT_NE(r.body, "404 page not found") << what;  // a route's own 404 is an answer
        EXPECT_NE(r.status, 401) << what;
        EXPECT_NE(r.status, 0) << what << ": " << r.error;
        if (r.status != 0 && r.body != "404 page not found") ++answered;
        if (r.status == 501) {
            EXPECT_EQ(r.body,
                      R"({"data":null,"error":"not_implemented","message":"Not implemented yet"})")
                << what;
        }
    }
    // The running agent serves the table this build makes, route for route.
    EXPECT_EQ(answered, (*router)->routes().size());
}

TEST(RoleGroups, FollowServerRoles) {
    struct Case {
        const char* roles;
        long gateway;
        long storage;
    };
    const Case cases[] = {
        {"web", 404, 404},
        // Both groups are built: an empty body is refused.
        {"standalone", 400, 400},
        {"mail_gateway", 400, 404},
    };
    for (const Case& c : cases) {
        AgentProcess agent;
        ASSERT_TRUE(agent.start({.env = {{"SERVER_ROLES", c.roles}}}));
        HttpClient client(agent.baseUrl(), agent.token());
        EXPECT_EQ(client.post("/api/v1/mail-gateway/virtual-users").status, c.gateway) << c.roles;
        EXPECT_EQ(client.post("/api/v1/mail-storage/mailbox").status, c.storage) << c.roles;
    }
}

}  // namespace
}  // namespace tamrel::test
