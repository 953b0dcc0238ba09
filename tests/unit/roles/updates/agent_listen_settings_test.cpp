// The bind address a mode wants and the caller's address as the agent port's one source.
#include "roles/updates/agent_listen_settings.hpp"

#include <gtest/gtest.h>

namespace tamrel::roles {
namespace {

TEST(AgentListenSettings, BindAddressByMode) {
    EXPECT_EQ(wantedBindAddr("local", ""), "127.0.0.1");
    EXPECT_EQ(wantedBindAddr("all", "127.0.0.1"), "");
    EXPECT_EQ(wantedBindAddr("auto-local", ""), "127.0.0.1");
    EXPECT_EQ(wantedBindAddr("auto-local", "10.0.0.5"), "10.0.0.5");
    EXPECT_FALSE(wantedBindAddr("Local", ""));
    EXPECT_FALSE(wantedBindAddr("", ""));
}

TEST(AgentListenSettings, RoutableControllerAddress) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"203.0.113.7", "203.0.113.7"},
        {"10.1.2.3", "10.1.2.3"},  // private addresses pass
        {"::ffff:198.51.100.4", "198.51.100.4"},
        {"2001:DB8::1", "2001:db8::1"},
        {"127.0.0.1", std::nullopt},
        {"127.8.9.10", std::nullopt},
        {"::1", std::nullopt},
        {"::ffff:127.0.0.1", std::nullopt},
        {"0.0.0.0", std::nullopt},
        {"::", std::nullopt},
        {"10.0.0.0/8", std::nullopt},  // a prefix is no caller
        {std::string("10.1.2.3\0/0", 11), std::nullopt},
        {"10.1.2.3\n", std::nullopt},
        {"", std::nullopt},
        {"fe80::1%eth0", std::nullopt},
    };
    for (const auto& [peer, want] : cases) EXPECT_EQ(routableSourceAddress(peer), want) << peer;
}

}  // namespace
}  // namespace tamrel::roles
