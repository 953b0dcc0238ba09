#include <gtest/gtest.h>

#include <set>

#include "agent/route_table.hpp"
#include "backup/restore/restored_repairs.hpp"
#include "support/fake_request.hpp"

namespace tamrel {
namespace {

std::unique_ptr<http::Router> routerFor(const Config& cfg) {
    auto router = buildRouter(cfg);
    // Building the router hands the start-up's repairs to restores for the whole process; a later
    // restore test in this process would run them on this host's own files.
    backup::setRestoreRepairs({});
    EXPECT_TRUE(router) << router.error().text();
    return std::move(*router);
}

std::set<std::string> routeKeys(const std::string& roles) {
    Config cfg;
    cfg.agentToken = "t";
    cfg.serverRoles = roles;
    auto router = routerFor(cfg);
    std::set<std::string> keys;
    for (const auto& route : router->routes()) {
        keys.insert(std::string(http::methodName(route.method)) + " " + route.path);
    }
    EXPECT_EQ(keys.size(), router->routes().size()) << "a route is registered twice";
    return keys;
}

// The routes of a role group, as the standalone server (which holds every role) has them.
std::set<std::string> groupRoutes(const std::set<std::string>& keys, std::string_view prefix) {
    std::set<std::string> found;
    for (const std::string& key : keys) {
        if (key.find(prefix) != std::string::npos) found.insert(key);
    }
    return found;
}

std::set<std::string> joined(std::set<std::string> a, const std::set<std::string>& b) {
    a.insert(b.begin(), b.end());
    return a;
}

TEST(RouteTable, MailRoleGroupsFollowServerRoles) {
    const auto all = routeKeys("standalone");
    const auto gateway = groupRoutes(all, " /api/v1/mail-gateway/");
    const auto storage = groupRoutes(all, " /api/v1/mail-storage/");
    ASSERT_TRUE(all.contains("POST /api/v1/mail-gateway/virtual-users"));
    ASSERT_TRUE(all.contains("POST /api/v1/mail-storage/mailbox"));

    // Without a mail role every route but the two groups is there.
    const auto web = routeKeys("web");
    EXPECT_TRUE(groupRoutes(web, " /api/v1/mail-gateway/").empty());
    EXPECT_TRUE(groupRoutes(web, " /api/v1/mail-storage/").empty());
    EXPECT_EQ(joined(joined(web, gateway), storage), all);

    EXPECT_EQ(routeKeys("mail_gateway"), joined(web, gateway));
    EXPECT_EQ(routeKeys("mail_storage,dns"), joined(web, storage));
}

// Only the public routes answer without the token; every other route lies in /api/v1 and asks
// for it before anything else runs.
TEST(RouteTable, OnlyThePublicRoutesAnswerWithoutToken) {
    Config cfg;
    cfg.agentToken = "t";
    cfg.serverRoles = "standalone";
    auto router = routerFor(cfg);
    std::set<std::string> open;
    for (const auto& route : router->routes()) {
        std::string path = route.path;
        for (size_t colon; (colon = path.find(':')) != std::string::npos;) {
            path.replace(colon, path.find('/', colon) - colon, "x1");
        }
        test::FakeRequest request;
        http::Context ctx(route.method, path, request);
        router->serve(ctx);
        const std::string key = std::string(http::methodName(route.method)) + " " + route.path;
        if (ctx.status() != 401) open.insert(key);
        EXPECT_EQ(ctx.status() == 401, route.path.starts_with("/api/v1/")) << key;
    }
    const std::set<std::string> expected = {
        "GET /health",
        "GET /mail/config-v1.1.xml",
        "GET /.well-known/autoconfig/mail/config-v1.1.xml",
        "POST /autodiscover/autodiscover.xml",
        "POST /Autodiscover/Autodiscover.xml",
        "POST /autodiscover/autodiscover.json",
        "GET /email/mobileconfig",
        "GET /groupware-sso",
    };
    EXPECT_EQ(open, expected);
}

}  // namespace
}  // namespace tamrel
