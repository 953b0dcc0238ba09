#include <gtest/gtest.h>

#include <set>

#include "agent/route_table.hpp"

namespace tamrel {
namespace {

std::set<std::string> routeKeys(const std::string& roles) {
    Config cfg;
    cfg.agentToken = "t";
    cfg.serverRoles = roles;
    auto router = buildRouter(cfg);
    EXPECT_TRUE(router);
    std::set<std::string> keys;
    for (const auto& route : (*router)->routes()) {
        keys.insert(std::string(http::methodName(route.method)) + " " + route.path);
    }
    EXPECT_EQ(keys.size(), (*router)->routes().size()) << "a route is registered twice";
    return keys;
}

TEST(RouteTable, MailRoleGroupsFollowServerRoles) {
    const char* gateway = "POST /api/v1/mail-gateway/virtual-users";
    const char* storage = "POST /api/v1/mail-storage/mailbox";
    struct Case {
        const char* roles;
        size_t count;
        bool hasGateway;
        bool hasStorage;
    };
    const Case cases[] = {
        {"standalone", 415, true, true},
        {"web", 402, false, false},
        {"mail_gateway", 411, true, false},
        {"mail_storage,dns", 406, false, true},
    };
    for (const Case& c : cases) {
        auto keys = routeKeys(c.roles);
        EXPECT_EQ(keys.size(), c.count) << c.roles;
        EXPECT_EQ(keys.contains(gateway), c.hasGateway) << c.roles;
        EXPECT_EQ(keys.contains(storage), c.hasStorage) << c.roles;
    }
}

TEST(RouteTable, PublicRoutesLieOutsideTheApiGroup) {
    auto keys = routeKeys("standalone");
    size_t outside = 0;
    for (const std::string& key : keys) {
        if (key.find(" /api/v1/") == std::string::npos) ++outside;
    }
    EXPECT_EQ(outside, 8u);
    EXPECT_TRUE(keys.contains("GET /health"));
    EXPECT_TRUE(keys.contains("POST /Autodiscover/Autodiscover.xml"));
}

}  // namespace
}  // namespace tamrel
