#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/config/config.hpp"

namespace tamrel {
namespace {

// Clears every configuration variable, then sets the given ones.
class ConfigEnv : public ::testing::Test {
  protected:
    void SetUp() override {
        for (std::string_view name : configVariableNames()) ::unsetenv(std::string(name).c_str());
    }
    void TearDown() override { SetUp(); }
};

TEST_F(ConfigEnv, DefaultsWithOnlyTheToken) {
    ::setenv("AGENT_TOKEN", "t", 1);
    auto cfg = loadConfig();
    ASSERT_TRUE(cfg) << cfg.error().text();
    EXPECT_EQ(cfg->agentPort, "50000");
    EXPECT_EQ(cfg->agentBindAddr, "");
    EXPECT_EQ(cfg->nginxConfigDir, "/etc/nginx/sites-enabled");
    EXPECT_EQ(cfg->nginxReloadCmd, "systemctl reload nginx");
    EXPECT_EQ(cfg->phpfpmConfigDir, "/etc/php/{version}/fpm/pool.d");
    EXPECT_EQ(cfg->webRoot, "/var/www/customers");
    EXPECT_EQ(cfg->appEnv, "development");
    EXPECT_EQ(cfg->pdnsApiUrl, "http://localhost:8081");
    EXPECT_EQ(cfg->backupLocalPath, "/var/backups/tamrel");
    EXPECT_EQ(cfg->backupTestRepoPassword, "quiver_lantern_mossbed");
    EXPECT_EQ(cfg->serverRoles, "standalone");
    EXPECT_EQ(cfg->webserver, "nginx");
    EXPECT_FALSE(cfg->panelHost);
    EXPECT_EQ(cfg->panelConfigPath, "/etc/tamrel/api.env");
}

TEST_F(ConfigEnv, MissingOrEmptyTokenFails) {
    for (bool setEmpty : {false, true}) {
        if (setEmpty) ::setenv("AGENT_TOKEN", "", 1);
        auto cfg = loadConfig();
        ASSERT_FALSE(cfg);
        EXPECT_EQ(cfg.error().text(),
                  "config validation failed: required environment variable AGENT_TOKEN is not set");
    }
}

TEST_F(ConfigEnv, SetButEmptyOverridesDefault) {
    ::setenv("AGENT_TOKEN", "t", 1);
    ::setenv("NGINX_RELOAD_CMD", "", 1);
    ::setenv("SERVER_ROLES", "", 1);
    auto cfg = loadConfig();
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->nginxReloadCmd, "");
    EXPECT_EQ(cfg->serverRoles, "");
    EXPECT_TRUE(cfg->hasRole("dns"));  // no role listed means standalone
}

TEST_F(ConfigEnv, ExactTextsForFlags) {
    ::setenv("AGENT_TOKEN", "t", 1);
    const std::pair<const char*, bool> panelHost[] = {
        {"true", true}, {"True", false}, {"TRUE", false}, {"1", false}, {"yes", false}};
    for (auto [value, expected] : panelHost) {
        ::setenv("PANEL_HOST", value, 1);
        EXPECT_EQ(loadConfig()->panelHost, expected) << value;
    }
    const std::pair<const char*, bool> appEnv[] = {
        {"production", true}, {"Production", false}, {"production ", false}};
    for (auto [value, expected] : appEnv) {
        ::setenv("APP_ENV", value, 1);
        EXPECT_EQ(loadConfig()->isProduction(), expected) << value;
    }
}

TEST_F(ConfigEnv, HttpLimitsTakeWholePositiveNumbers) {
    ::setenv("AGENT_TOKEN", "t", 1);
    auto defaults = loadConfig();
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->http.workers, 64u);
    EXPECT_EQ(defaults->http.maxJsonBody, 32u << 20);

    ::setenv("AGENT_HTTP_WORKERS", "8", 1);
    ::setenv("AGENT_MAX_CONNECTIONS_PER_IP", "100", 1);
    auto set = loadConfig();
    ASSERT_TRUE(set);
    EXPECT_EQ(set->http.workers, 8u);
    EXPECT_EQ(set->http.maxConnectionsPerAddress, 100u);

    for (const char* bad : {"", "0", "-1", "12k", " 5"}) {
        ::setenv("AGENT_HTTP_QUEUE", bad, 1);
        auto cfg = loadConfig();
        ASSERT_FALSE(cfg) << bad;
        EXPECT_EQ(cfg.error().text(),
                  fmt::format("config validation failed: AGENT_HTTP_QUEUE must be a positive "
                              "whole number, not {:?}",
                              std::string(bad)));
    }
}

TEST(SplitRoles, Cases) {
    using Roles = std::vector<std::string>;
    const std::pair<const char*, Roles> cases[] = {
        {"web, mail_gateway", {"web", "mail_gateway"}},
        {"web,,dns ", {"web", "dns"}},
        {"", {"standalone"}},
        {",", {"standalone"}},
        {" , ", {"standalone"}},
        {"web,web", {"web", "web"}},
        {"\tweb", {"\tweb"}},  // only plain spaces are trimmed
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(splitRoles(text), expected) << text;
}

TEST(HasRole, Cases) {
    struct Case {
        const char* roles;
        const char* role;
        bool expected;
    };
    const Case cases[] = {
        {"web,standalone", "mail_storage", true},
        {"web,dns", "mail_storage", false},
        {"Web", "web", false},
        {"mail_gateway", "mail_gateway", true},
        {"mail_gateway", "mail_storage", false},
    };
    for (const Case& c : cases) {
        Config cfg;
        cfg.serverRoles = c.roles;
        EXPECT_EQ(cfg.hasRole(c.role), c.expected) << c.roles << " / " << c.role;
    }
}

TEST(PhpfpmPoolDir, ReplacesEveryPlaceholder) {
    Config cfg;
    cfg.phpfpmConfigDir = "/etc/php/{version}/fpm/pool.d";
    EXPECT_EQ(cfg.phpfpmPoolDir("8.2"), "/etc/php/8.2/fpm/pool.d");
    cfg.phpfpmConfigDir = "/a/{version}/b/{version}";
    EXPECT_EQ(cfg.phpfpmPoolDir("8.3"), "/a/8.3/b/8.3");
    EXPECT_EQ(cfg.phpfpmPoolDir("{version}"), "/a/{version}/b/{version}");  // not re-scanned
    cfg.phpfpmConfigDir = "/srv/pools";
    EXPECT_EQ(cfg.phpfpmPoolDir("8.1"), "/srv/pools");
}

}  // namespace
}  // namespace tamrel
