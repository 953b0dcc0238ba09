// Suspend, Restore, Disable and Enable through the running agent, on sites created through the
// API and served by real nginx.
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/wait/wait_until.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/site_pages.hpp"
#include "support/site_suite.hpp"

namespace tamrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

std::string vhostOf(const std::string& user, const std::string& domain) {
    return "/etc/nginx/sites-enabled/" + user + "-" + domain + ".conf";
}

std::string httpsStatusOf(const std::string& host, const std::string& path) {
    return runShell("curl -sk -o /dev/null -w '%{http_code}' --resolve " + host +
                    ":443:127.0.0.1 https://" + host + path)
        .output;
}

class SiteStates : public SiteSuite {
  protected:
    static void SetUpTestSuite() {
        shell("mkdir -p /run/systemd/system");
        startWebServer();
        startAgent();
        mustCreateSite(siteBody("shop", "shop.test"));
        Json second = siteBody("shop", "second.test");
        second["document_root"] = "second";
        mustCreateSite(second);
        mustCreateSite(siteBody("shop-eu", "shop-eu.test"));
    }

    static HttpResponse call(const std::string& user, const std::string& action,
                             const std::string& domain) {
        return client->post("/api/v1/sites/" + user + "/" + action, Json{{"domain", domain}});
    }
};

// The blocked page, 503 for scripts and the ACME file, over HTTP and with the snakeoil pair over
// HTTPS; Restore brings back the vhost byte for byte, also after a second Suspend.
TEST_F(SiteStates, SuspendServesTheBlockedPageAndRestoreBringsTheVhostBack) {
    const std::string vhost = vhostOf("shop", "shop.test");
    const std::string original = fileText(vhost);
    shell(
        "echo token-ok >/var/lib/tamrel/acme-webroot/.well-known-test || true; mkdir -p "
        "/var/lib/tamrel/acme-webroot/.well-known/acme-challenge && echo token-ok "
        ">/var/lib/tamrel/acme-webroot/.well-known/acme-challenge/t1");

    HttpResponse r = call("shop", "suspend", "shop.test");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"data":null,"error":null,"message":"Site suspended"})");
    EXPECT_EQ(fileText(vhost + ".suspended-backup"), original);
    EXPECT_THAT(fileText(vhost),
                HasSubstr("ssl_certificate /etc/ssl/certs/ssl-cert-snakeoil.pem;"));
    EXPECT_THAT(fileText("/var/www/suspended/index.html"), HasSubstr("Website gesperrt"));

    waitForPage("shop.test", "/", "Website gesperrt");
    EXPECT_EQ(statusOf("shop.test", "/index.php"), "503");
    EXPECT_EQ(statusOf("shop.test", "/x/run.py"), "503");
    EXPECT_EQ(page("shop.test", "/.well-known/acme-challenge/t1"), "token-ok\n");
    EXPECT_EQ(httpsStatusOf("shop.test", "/index.php"), "503");
    EXPECT_EQ(httpsStatusOf("shop.test", "/"), "200");

    // A second Suspend keeps the saved site vhost.
    r = call("shop", "suspend", "shop.test");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(fileText(vhost + ".suspended-backup"), original);

    r = call("shop", "restore", "shop.test");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"data":null,"error":null,"message":"Site restored"})");
    EXPECT_EQ(fileText(vhost), original);
    EXPECT_FALSE(exists(vhost + ".suspended-backup"));
    waitForSite("shop.test");

    // Restore of a site that is not suspended changes nothing.
    r = call("shop", "restore", "shop.test");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(fileText(vhost), original);
}

// A Suspend that nginx refuses leaves the vhost as it was and no backup.
TEST_F(SiteStates, RefusedSuspendLeavesTheVhostAndNoBackup) {
    const std::string vhost = vhostOf("shop", "second.test");
    const std::string original = fileText(vhost);
    // Anything nginx refuses fails the test after the change.
    shell("echo 'bogus_directive;' >/etc/nginx/conf.d/zz-broken.conf");
    HttpResponse r = call("shop", "suspend", "second.test");
    shell("rm -f /etc/nginx/conf.d/zz-broken.conf");
    ASSERT_EQ(r.status, 500) << r.body;
    EXPECT_THAT(r.body, HasSubstr("Suspend abgebrochen"));
    EXPECT_EQ(fileText(vhost), original);
    EXPECT_FALSE(exists(vhost + ".suspended-backup"));
}

TEST_F(SiteStates, RefusesBadInputWithTheErrorKeyAlone) {
    struct Case {
        std::string user;
        Json body;
        std::string answer;
    };
    const Case cases[] = {
        {"Bad!", Json{{"domain", "shop.test"}}, R"({"error":"invalid username"})"},
        {"shop", Json::object(), ""},
        {"shop", Json{{"domain", "a;b"}}, R"({"error":"invalid domain"})"},
    };
    for (const Case& c : cases) {
        HttpResponse r = client->post("/api/v1/sites/" + c.user + "/suspend", c.body);
        EXPECT_EQ(r.status, 400) << r.body;
        if (!c.answer.empty()) {
            EXPECT_EQ(r.body, c.answer);
        }
        EXPECT_EQ(Json::parse(r.body).size(), 1u) << r.body;
    }
    // "shop-eu-x.test.conf" is shop's name for eu-x.test and shop-eu's for x.test: shop-eu's
    // vhost under that name is not shop's to suspend.
    const std::string foreign = vhostOf("shop-eu", "x.test");
    shell("cp " + vhostOf("shop-eu", "shop-eu.test") + " " + foreign);
    const std::string foreignText = fileText(foreign);
    HttpResponse r = call("shop", "suspend", "eu-x.test");
    EXPECT_EQ(r.status, 409) << r.body;
    EXPECT_EQ(fileText(foreign), foreignText);
    EXPECT_FALSE(exists(foreign + ".suspended-backup"));
    shell("rm -f " + foreign);
}

// Disable renames every vhost of shop and none of shop-eu; Enable brings them back.
TEST_F(SiteStates, DisableAndEnableKeepToTheCustomersOwnVhosts) {
    const std::string shopEu = vhostOf("shop-eu", "shop-eu.test");
    HttpResponse r = client->post("/api/v1/sites/shop/disable");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"data":null,"error":null,"message":"Site disabled"})");
    for (const char* domain : {"shop.test", "second.test"}) {
        EXPECT_FALSE(exists(vhostOf("shop", domain))) << domain;
        EXPECT_TRUE(exists(vhostOf("shop", domain) + ".disabled")) << domain;
    }
    EXPECT_TRUE(exists(shopEu));
    // Another site answers for the host now (nginx's default server), not shop's.
    EXPECT_TRUE(wait::until(
        20s, [] { return page("shop.test", "/").find(">shop.test<") == std::string::npos; }));
    waitForSite("shop-eu.test");

    r = client->post("/api/v1/sites/shop/disable");
    EXPECT_EQ(r.body, R"({"data":null,"error":null,"message":"Site already disabled"})");

    // An Enable whose vhost breaks "nginx -t" keeps the ".disabled" names.
    const std::string second = vhostOf("shop", "second.test") + ".disabled";
    const std::string secondText = fileText(second);
    shell("echo 'server { bogus_directive; }' >>" + second);
    r = client->post("/api/v1/sites/shop/enable");
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_THAT(r.body, HasSubstr("Nginx config test failed"));
    for (const char* domain : {"shop.test", "second.test"}) {
        EXPECT_TRUE(exists(vhostOf("shop", domain) + ".disabled")) << domain;
        EXPECT_FALSE(exists(vhostOf("shop", domain))) << domain;
    }
    ASSERT_TRUE(fs::writeFileAtomic(second, secondText, 0644));

    r = client->post("/api/v1/sites/shop/enable");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"data":null,"error":null,"message":"Site enabled"})");
    for (const char* domain : {"shop.test", "second.test"}) {
        EXPECT_TRUE(exists(vhostOf("shop", domain))) << domain;
    }
    EXPECT_TRUE(exists(shopEu));
    waitForSite("shop.test");
    r = client->post("/api/v1/sites/shop/enable");
    EXPECT_EQ(r.body, R"({"data":null,"error":null,"message":"Site already enabled"})");

    // A customer of the agent's without any vhost; nobody, a system account, is refused.
    shell("useradd -r -M -d /var/www/customers/novhost -s /bin/false novhost");
    r = client->post("/api/v1/sites/novhost/enable");
    EXPECT_EQ(r.status, 404) << r.body;
    EXPECT_EQ(
        r.body,
        R"({"data":null,"error":"no config found","message":"No webserver config found for this site"})");
    EXPECT_EQ(client->post("/api/v1/sites/nobody/enable").status, 403);
}

// Site vhosts written to another directory than sites-enabled (NGINX_CONFIG_DIR), which nginx
// loads through an include of the operator's.
class SiteStatesInConfiguredVhostDir : public SiteSuite {
  protected:
    static constexpr const char* vhostDir = "/etc/nginx/tamrel-sites";

    static void SetUpTestSuite() {
        shell(
            fmt::format("mkdir -p {0} && echo 'include {0}/*.conf;' "
                        ">/etc/nginx/conf.d/tamrel-sites.conf",
                        vhostDir));
        startWebServer();
        startAgent({.env = {{"NGINX_CONFIG_DIR", vhostDir}}});
        mustCreateSite(siteBody("dirshop", "dirshop.test"));
    }
};

// A Suspend that nginx refuses puts the vhost back where the site's vhosts live.
TEST_F(SiteStatesInConfiguredVhostDir, RefusedSuspendRestoresTheVhost) {
    const std::string vhost = fmt::format("{}/dirshop-dirshop.test.conf", vhostDir);
    const std::string original = fileText(vhost);
    ASSERT_THAT(original, HasSubstr("dirshop.test"));
    shell("echo 'bogus_directive;' >/etc/nginx/conf.d/zz-broken.conf");
    HttpResponse r =
        client->post("/api/v1/sites/dirshop/suspend", Json{{"domain", "dirshop.test"}});
    shell("rm -f /etc/nginx/conf.d/zz-broken.conf");
    ASSERT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(fileText(vhost), original);
    EXPECT_FALSE(exists(vhost + ".suspended-backup"));
    waitForSite("dirshop.test");
}

// A change that puts the site vhost back makes the log directory it names when that vanished,
// as for vhosts in sites-enabled, so nginx accepts it.
TEST_F(SiteStatesInConfiguredVhostDir, RestoreMakesAVanishedLogDirectory) {
    const std::string logDir = "/var/log/tamrel-sites/dirshop";
    HttpResponse r =
        client->post("/api/v1/sites/dirshop/suspend", Json{{"domain", "dirshop.test"}});
    ASSERT_EQ(r.status, 200) << r.body;
    shell("rm -rf " + logDir);
    r = client->post("/api/v1/sites/dirshop/restore", Json{{"domain", "dirshop.test"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(std::filesystem::is_directory(logDir));
    waitForSite("dirshop.test");
}

}  // namespace
}  // namespace tamrel::test
