// The API as the panel sees it: public and authenticated routes, the request log, the role groups
// and the whole route table answering over HTTPS.
#include <gtest/gtest.h>

#include "agent/route_table.hpp"
#include "fixture/agent_process.hpp"
#include "fixture/http_client.hpp"

namespace tamrel::test {
namespace {

class ApiTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        agent = new AgentProcess();
        ASSERT_TRUE(agent->start());
    }
    static void TearDownTestSuite() { delete agent; }

    static AgentProcess* agent;
};
AgentProcess* ApiTest::agent = nullptr;

TEST_F(ApiTest, HealthAnswersWithoutToken) {
    HttpClient client(agent->baseUrl());
    HttpResponse r = client.get("/health");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.body,
              R"({"data":{"status":"ok","version":"2026.09.14.01"},"error":null,"message":"OK"})");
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
    EXPECT_EQ(ok.body, R"({"data":{"version":"2026.09.14.01"},"error":null,"message":"OK"})");
}

TEST_F(ApiTest, OneRequestLogLinePerAnsweredRequest) {
    size_t earlier = agent->logs().size();
    HttpClient client(agent->baseUrl(), agent->token());
    struct Case {
        std::string path;
        long status;
    };
    const Case cases[] = {
        {"/health?probe=log-1", 200},
        {"/api/v1/nope-log-2", 404},
        {"/api/v1/system/version/", 301},  // redirected before any middleware: no line
        {"/api/v1/ssl/list", 501},
    };
    for (const Case& c : cases) {
        HttpResponse r =
            client.send({.path = c.path, .headers = {"X-Forwarded-For: 203.0.113.7, 10.0.0.1"}});
        EXPECT_EQ(r.status, c.status) << c.path;
    }
    HttpClient anonymous(agent->baseUrl());
    EXPECT_EQ(anonymous.get("/api/v1/system/version").status, 401);

    ASSERT_TRUE(agent->waitForLog(
        [](const Json& j) { return j["msg"] == "request" && j["status"] == 401; }));
    std::vector<Json> lines;
    std::vector<Json> logs = agent->logs();
    for (size_t i = earlier; i < logs.size(); ++i) {
        if (logs[i]["msg"] == "request") lines.push_back(logs[i]);
    }
    std::vector<std::string> seen;
    for (const Json& j : lines) {
        seen.push_back(j["method"].get<std::string>() + " " + j["path"].get<std::string>() + " " +
                       std::to_string(j["status"].get<int>()));
    }
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "GET /health 200"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "GET /api/v1/nope-log-2 404"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "GET /api/v1/ssl/list 501"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "GET /api/v1/system/version 401"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "GET /api/v1/system/version 301"), 0);

    const Json& first = lines.front();
    std::vector<std::string> keys;
    for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"time", "level", "msg", "method", "path", "status",
                                              "duration_ms", "ip"}));
    EXPECT_EQ(first["ip"], "203.0.113.7");
    EXPECT_EQ(lines.back()["ip"], "127.0.0.1");
}

// Every route of the table answers: 501 with the common envelope until its operation is built,
// never 404. Path parameters get a plain value.
TEST_F(ApiTest, EveryRouteAnswers) {
    Config cfg;
    cfg.agentToken = agent->token();
    auto router = buildRouter(cfg);
    ASSERT_TRUE(router);
    ASSERT_EQ((*router)->routes().size(), 415u);

    HttpClient client(agent->baseUrl(), agent->token());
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
        HttpResponse r = client.send({.method = std::string(http::methodName(route.method)),
                                      .path = path,
                                      .json = Json::object()});
        std::string what = std::string(http::methodName(route.method)) + " " + path;
        EXPECT_NE(r.status, 404) << what;
        EXPECT_NE(r.status, 401) << what;
        if (r.status == 501) {
            EXPECT_EQ(r.body,
                      R"({"data":null,"error":"not_implemented","message":"Not implemented yet"})")
                << what;
        }
    }
}

TEST(RoleGroups, FollowServerRoles) {
    struct Case {
        const char* roles;
        long gateway;
        long storage;
    };
    const Case cases[] = {
        {"web", 404, 404},
        {"standalone", 501, 501},
        {"mail_gateway", 501, 404},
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
