// The claim check a configuration restore runs over the enabled vhosts it wrote: a snapshot's vhost
// of a domain that has since moved to another customer is set aside, everything else stays.

#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backup/restore/restored_vhost_claims.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::backup {
namespace {

namespace stdfs = std::filesystem;
using test::fileText;
using test::shell;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* enabled = "/etc/nginx/sites-enabled";

std::string customerVhost(const std::string& user, const std::string& domain,
                          const std::string& serverName) {
    return "# Managed by tamrel Sitedesk — site " + domain + " of " + user +
           "; do not edit\nserver {\n    listen 80;\n    server_name " + serverName + ";\n}\n";
}

void write(const std::string& path, const std::string& text, const char* when) {
    shell("mkdir -p /etc/nginx/sites-enabled /etc/nginx/sites-available");
    { std::ofstream(path) << text; }
    shell(std::string("touch -d '") + when + "' " + path);
}

TEST(RestoredVhostClaims, TheOlderVhostOfADomainAnotherCustomerNowServesIsSetAside) {
    for (const char* user : {"claimold", "claimnew"}) {
        shell(std::string("id ") + user + " >/dev/null 2>&1 || useradd -M " + user);
    }
    shell("rm -f /etc/nginx/sites-available/claim*.stale-*");
    const std::string restored = std::string(enabled) + "/claimold-shop.test.conf";
    const std::string current = std::string(enabled) + "/claimnew-shop.test.conf";
    const std::string unrelated = std::string(enabled) + "/claimold-blog.test.conf";
    const std::string redirect = std::string(enabled) + "/claim-redirect-shop.test.conf";
    // Restored from an old snapshot: the names in another letter case and with a trailing dot.
    write(restored, customerVhost("claimold", "shop.test", "Shop.Test. www.shop.test"),
          "2020-01-01");
    write(unrelated, customerVhost("claimold", "blog.test", "blog.test"), "2020-01-01");
    write(current, customerVhost("claimnew", "shop.test", "shop.test"), "2026-01-01");
    // A redirect belongs to no customer and holds no name against one.
    write(redirect, "server {\n    listen 80;\n    server_name shop.test;\n}\n", "2019-01-01");

    Config cfg;
    cfg.nginxConfigDir = enabled;
    auto setAside = setAsideClaimedVhosts(cfg);

    ASSERT_EQ(setAside.size(), 1u);
    EXPECT_EQ(setAside[0].from, restored);
    EXPECT_THAT(setAside[0].to,
                StartsWith("/etc/nginx/sites-available/claimold-shop.test.conf.stale-"));
    EXPECT_THAT(setAside[0].reason,
                HasSubstr("is already served by the site of customer claimnew (" + current + ")"));
    EXPECT_FALSE(stdfs::exists(restored));
    EXPECT_THAT(fileText(setAside[0].to), HasSubstr("Shop.Test."));
    for (const std::string& kept : {current, unrelated, redirect}) {
        EXPECT_TRUE(stdfs::exists(kept)) << kept;
    }
    // Once set aside, nothing clashes any more.
    EXPECT_TRUE(setAsideClaimedVhosts(cfg).empty());

    shell("rm -f " + current + " " + unrelated + " " + redirect + " " + setAside[0].to);
}

}  // namespace
}  // namespace tamrel::backup
