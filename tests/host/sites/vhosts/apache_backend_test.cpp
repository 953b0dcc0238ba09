// Apache as the backend behind nginx with the real apache2, a2enmod/a2ensite and apachectl: the
// set-up, the readiness check, every vhost variant through "apachectl configtest", and what the
// backend serves (visitor address from nginx, access lists, symlinks of another owner), and the
// firewall's guard that lets only nginx reach it.
#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/apache/apache_paths.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/site_handler.hpp"
#include "core/tmpl/write_template.hpp"
#include "firewall/seed_default_rules.hpp"
#include "sites/vhosts/apache_backend.hpp"
#include "sites/vhosts/apache_backend_guard.hpp"
#include "sites/vhosts/apache_modules.hpp"
#include "sites/vhosts/apache_vhost.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The secret nginx adds to what it passes to the backend.
std::string backendSecret() {
    return sites::backendSecretIn(fileText(nginx::apacheBackendSecretConf()));
}

// The status code of a GET straight to the backend, with the secret as nginx sends it.
std::string backendStatus(const std::string& host, const std::string& path,
                          const std::string& realIP = "") {
    std::string header = " -H 'X-Tamrel-Backend: " + backendSecret() + "'";
    if (!realIP.empty()) header += " -H 'X-Real-IP: " + realIP + "'";
    return runShell("curl -s -o /dev/null -w '%{http_code}' -H 'Host: " + host + "'" + header +
                    " http://127.0.0.1:7080" + path)
        .output;
}

class ApacheBackendTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Two customers, one of whom links to the other's file.
        CommandResult r = runShell(
            "set -e; for u in ann bob; do useradd -r -s /bin/false -m -d /var/www/customers/$u $u;"
            " mkdir -p /var/www/customers/$u/public_html;"
            " install -d -m 711 /var/log/tamrel-sites;"
            " install -d -o root -g $u -m 750 /var/log/tamrel-sites/$u;"
            " echo \"$u's page\" >/var/www/customers/$u/public_html/page.txt;"
            " chown -R $u:$u /var/www/customers/$u; chmod 755 /var/www/customers/$u; done;"
            " ln -s /var/www/customers/bob/public_html/page.txt "
            "/var/www/customers/ann/public_html/bobs.txt;"
            " chown -h ann:ann /var/www/customers/ann/public_html/bobs.txt;"
            " ln -s page.txt /var/www/customers/ann/public_html/own.txt;"
            " chown -h ann:ann /var/www/customers/ann/public_html/own.txt");
        ASSERT_EQ(r.status, 0) << r.output;
    }

    void SetUp() override {
        auto handler = newSiteHandler(cfg_);
        ASSERT_TRUE(handler) << handler.error().text();
        handler_ = std::move(*handler);
    }

    Config cfg_;
    SiteHandlerState handler_;
};

TEST_F(ApacheBackendTest, SetUpListensOnTheBackendAddressOnly) {
    ASSERT_TRUE(fs::writeFileAtomic(apache::portsConf(), "Listen 80\nListen 8080\n", 0644));
    auto ready = sites::ensureApacheBackendReady();
    ASSERT_TRUE(ready) << ready.error().text();
    EXPECT_EQ(fileText(apache::portsConf()),
              "# Managed by tamrel Sitedesk — Apache backend for Nginx\nListen 127.0.0.1:7080\n");
    for (std::string_view module : sites::backendModules) {
        EXPECT_TRUE(sites::moduleEnabled(module)) << module;
    }
    for (std::string_view module : sites::refusedBackendModules) {
        EXPECT_FALSE(sites::moduleEnabled(module)) << module;
    }
    EXPECT_NE(runShell("test -e /etc/apache2/sites-enabled/000-default.conf").status, 0);
    EXPECT_NE(runShell("ss -ltn | grep -q ':8080 '").status, 0);
    // nginx's secret header is root's alone, and so is the guard.
    EXPECT_EQ(modeOf(apache::backendGuardConf()), 0600u);
    EXPECT_EQ(modeOf(apache::htaccessRulesConf()), 0644u);
    EXPECT_EQ(modeOf(nginx::apacheBackendSecretConf()), 0600u);
    EXPECT_EQ(backendSecret().size(), 64u);

    // Set up but stopped: the check starts it again.
    ASSERT_EQ(runShell("systemctl stop apache2").status, 0);
    ready = sites::ensureApacheBackendReady();
    ASSERT_TRUE(ready) << ready.error().text();
    EXPECT_EQ(runShell("systemctl is-active --quiet apache2").status, 0);
}

TEST_F(ApacheBackendTest, SetUpEnablesTheMissingModulesInOneCallAndNoneWhenAllAre) {
    ASSERT_TRUE(sites::ensureApacheBackendReady());
    // A recording a2enmod ahead of the real one on the search path.
    shell(
        "printf '#!/bin/sh\\necho \"$*\" >>/run/a2enmod.calls\\nexec /usr/sbin/a2enmod \"$@\"\\n' "
        ">/usr/local/sbin/a2enmod && chmod 755 /usr/local/sbin/a2enmod && a2dismod -q rewrite "
        "headers");
    ASSERT_TRUE(fs::writeFileAtomic(apache::portsConf(), "Listen 80\n", 0644));
    ASSERT_TRUE(sites::ensureApacheBackendReady());
    EXPECT_EQ(fileText("/run/a2enmod.calls"), "-q rewrite headers\n");

    ASSERT_TRUE(fs::writeFileAtomic(apache::portsConf(), "Listen 80\n", 0644));
    ASSERT_TRUE(sites::ensureApacheBackendReady());
    EXPECT_EQ(fileText("/run/a2enmod.calls"), "-q rewrite headers\n") << "all were enabled";
    shell("rm /usr/local/sbin/a2enmod /run/a2enmod.calls");
}

TEST_F(ApacheBackendTest, EveryVhostVariantPassesConfigtest) {
    ASSERT_TRUE(sites::ensureApacheBackendReady());
    struct Case {
        const char* name;
        sites::ApacheVhostData data;
        std::vector<std::string> want;
        std::vector<std::string> notWant;
    };
    sites::ApacheVhostData base{.Username = "ann",
                                .Domain = "ann.test",
                                .DocumentRoot = "/var/www/customers/ann/public_html",
                                .PHPVersion = "8.2",
                                .GzipEnabled = true,
                                .BrowserCacheTTL = 365,
                                .XMLRPCBlocked = true,
                                .ClientMaxBodySize = 2048};
    sites::ApacheVhostData full = base;
    full.PreviewDomain = "ann.preview.test";
    full.BandwidthLimitMbps = 2;
    full.BandwidthLimitKBps = 256;
    full.XMLRPCBlocked = false;
    full.AllowIPs = {"203.0.113.0/24", "192.0.2.1"};
    full.DenyIPs = {"203.0.113.9"};
    const Case cases[] = {
        {"defaults",
         base,
         {"SetHandler \"proxy:unix:/run/php/php8.2-fpm-ann.sock|fcgi://localhost\"",
          "<Files \"xmlrpc.php\">", "<Files \"wp-config.php\">",
          "Options -FollowSymLinks +SymLinksIfOwnerMatch -Indexes -MultiViews"},
         {"ServerAlias", "RequireAll", "rate-limit"}},
        {"preview domain, lists, bandwidth, XML-RPC open",
         full,
         {"ServerAlias ann.preview.test", "SetEnv rate-limit 256", "Require not ip 203.0.113.9",
          "<RequireAny>\n                Require ip 203.0.113.0/24\n                Require ip "
          "192.0.2.1\n            </RequireAny>"},
         {"xmlrpc.php"}},
    };
    for (const Case& c : cases) {
        std::string path = sites::apacheVhostPath(c.data.Domain);
        ASSERT_TRUE(
            tmpl::writeTemplate(*handler_.apacheTmpl, path, sites::apacheTemplateData(c.data)));
        auto tested = sites::apacheConfigTest();
        EXPECT_TRUE(tested) << c.name << ": " << (tested ? "" : tested.error().text());
        std::string text = fileText(path);
        for (const std::string& piece : c.want) EXPECT_THAT(text, HasSubstr(piece)) << c.name;
        for (const std::string& piece : c.notWant) {
            EXPECT_THAT(text, Not(HasSubstr(piece))) << c.name;
        }
    }
}

TEST_F(ApacheBackendTest, ServesWithTheVisitorsAddressAndOwnLinksOnly) {
    ASSERT_TRUE(sites::ensureApacheBackendReady());
    ::unlink(sites::apacheVhostPath("ann.test").c_str());
    sites::CreationUndo undo(*handler_.cfg, std::nullopt);
    sites::CreateSiteRequest request{.Username = "ann",
                                     .Domain = "ann.test",
                                     .DocumentRoot = "/var/www/customers/ann/public_html",
                                     .PHPVersion = "8.2"};
    auto provisioned = sites::provisionApacheVhost(handler_, undo, request);
    ASSERT_TRUE(provisioned) << provisioned.error().text();
    EXPECT_EQ(runShell("test -L /etc/apache2/sites-enabled/ann.test.conf").status, 0);

    EXPECT_EQ(backendStatus("ann.test", "/page.txt"), "200");
    EXPECT_EQ(backendStatus("ann.test", "/own.txt"), "200");
    EXPECT_EQ(backendStatus("ann.test", "/bobs.txt"), "403");
    // A .htaccess cannot switch following foreign links back on: Apache skips its options.
    const std::string htaccess = "/var/www/customers/ann/public_html/.htaccess";
    ASSERT_TRUE(fs::writeFileAtomic(htaccess, "Options +FollowSymLinks\n", 0644));
    EXPECT_EQ(backendStatus("ann.test", "/bobs.txt"), "403");
    ASSERT_TRUE(fs::writeFileAtomic(htaccess, "Options +SymLinksIfOwnerMatch -Indexes\n", 0644));
    EXPECT_EQ(backendStatus("ann.test", "/own.txt"), "200");
    EXPECT_EQ(backendStatus("ann.test", "/bobs.txt"), "403");
    ::unlink(htaccess.c_str());

    // The allow list sees the visitor's address nginx passes on, not the loopback peer.
    sites::ApacheVhostData listed{.Username = "ann",
                                  .Domain = "ann.test",
                                  .DocumentRoot = "/var/www/customers/ann/public_html",
                                  .PHPVersion = "8.2",
                                  .AllowIPs = {"203.0.113.0/24"},
                                  .DenyIPs = {"203.0.113.9"}};
    ASSERT_TRUE(tmpl::writeTemplate(*handler_.apacheTmpl, sites::apacheVhostPath("ann.test"),
                                    sites::apacheTemplateData(listed)));
    ASSERT_EQ(runShell("systemctl reload apache2").status, 0);
    EXPECT_EQ(backendStatus("ann.test", "/page.txt", "203.0.113.5"), "200");
    EXPECT_EQ(backendStatus("ann.test", "/page.txt", "203.0.113.9"), "403");
    EXPECT_EQ(backendStatus("ann.test", "/page.txt", "198.51.100.1"), "403");

    // The undo step disables the site, removes the file and reloads.
    undo.rollback();
    EXPECT_NE(runShell("test -e /etc/apache2/sites-enabled/ann.test.conf").status, 0);
    EXPECT_NE(runShell("test -e " + sites::apacheVhostPath("ann.test")).status, 0);
    EXPECT_EQ(runShell("systemctl is-active --quiet apache2").status, 0);
}

// The backend trusts the visitor address nginx passes and leaves directory passwords to nginx:
// behind the firewall's guard only nginx (www-data) and root reach it, never a customer's code;
// and of what reaches it only what carries nginx's secret is answered, so an nginx server block
// that proxies there on its own (a customer's directive the check let through) gets nothing,
// whatever visitor address it claims.
TEST_F(ApacheBackendTest, OnlyNginxReachesTheBackend) {
    ASSERT_TRUE(sites::ensureApacheBackendReady());
    sites::ApacheVhostData listed{.Username = "ann",
                                  .Domain = "ann.test",
                                  .DocumentRoot = "/var/www/customers/ann/public_html",
                                  .PHPVersion = "8.2",
                                  .AllowIPs = {"203.0.113.0/24"}};
    ASSERT_TRUE(tmpl::writeTemplate(*handler_.apacheTmpl, sites::apacheVhostPath("ann.test"),
                                    sites::apacheTemplateData(listed)));
    shell("a2ensite -q ann.test && systemctl reload apache2");
    // nginx in front, as the proxy vhosts pass requests on.
    ASSERT_TRUE(fs::writeFileAtomic("/etc/nginx/conf.d/backend-proxy.conf",
                                    "server { listen 127.0.0.1:8081; location / {"
                                    " proxy_set_header Host $host;"
                                    " proxy_set_header X-Real-IP 203.0.113.5;"
                                    " include /etc/nginx/tamrel-apache-backend.conf;"
                                    " proxy_pass http://127.0.0.1:7080; } }\n"
                                    "server { listen 127.0.0.1:8082; location / {"
                                    " proxy_set_header Host $host;"
                                    " proxy_set_header X-Real-IP 203.0.113.5;"
                                    " proxy_pass http://127.0.0.1:07080; } }\n",
                                    0644));
    shell("systemctl restart nginx");
    firewall::SeedDefaultRules(cfg_);

    const std::string forged =
        "curl -s -o /dev/null -w '%{http_code}' -H 'Host: ann.test' "
        "-H 'X-Real-IP: 203.0.113.5' http://127.0.0.1:7080/page.txt";
    // A customer's process: refused at the connection, whatever it claims.
    EXPECT_EQ(runShell("runuser -u bob -- " + forged).output, "000");
    // Without the secret, or with another one, not even root is answered.
    EXPECT_EQ(runShell(forged).output, "403");
    EXPECT_EQ(runShell(forged + " -H 'X-Tamrel-Backend: " + std::string(64, 'a') + "'").output,
              "403");
    EXPECT_EQ(runShell(forged + " -H 'X-Tamrel-Backend: " + backendSecret() + "'").output, "200");
    EXPECT_EQ(runShell("curl -s -o /dev/null -w '%{http_code}' -H 'Host: ann.test' "
                       "http://127.0.0.1:8082/page.txt")
                  .output,
              "403");
    EXPECT_EQ(runShell("curl -s -o /dev/null -w '%{http_code}' -H 'Host: ann.test' "
                       "http://127.0.0.1:8081/page.txt")
                  .output,
              "200");
    ::unlink("/etc/nginx/conf.d/backend-proxy.conf");
    shell("nft flush ruleset && a2dissite -q ann.test && systemctl reload apache2");
}

TEST_F(ApacheBackendTest, FailedConfigtestPutsBackTheFileTheDomainHad) {
    ASSERT_TRUE(sites::ensureApacheBackendReady());
    // A graceful reload returns before Apache has read its configuration again; one still under
    // way would read the broken file planted below and stop the server. A restart returns once
    // the new server has read it.
    ASSERT_EQ(runShell("systemctl restart apache2").status, 0);
    const std::string path = sites::apacheVhostPath("bob.test");
    const std::string before = "# an older vhost of bob.test\n";
    ASSERT_TRUE(fs::writeFileAtomic(path, before, 0644));
    // A broken global file makes every configtest fail.
    ASSERT_TRUE(
        fs::writeFileAtomic("/etc/apache2/conf-enabled/broken.conf", "NoSuchDirective\n", 0644));
    sites::CreationUndo undo(*handler_.cfg, std::nullopt);
    sites::CreateSiteRequest request{.Username = "bob",
                                     .Domain = "bob.test",
                                     .DocumentRoot = "/var/www/customers/bob/public_html",
                                     .PHPVersion = "8.2"};
    auto provisioned = sites::provisionApacheVhost(handler_, undo, request);
    ASSERT_FALSE(provisioned);
    EXPECT_THAT(provisioned.error().text(),
                HasSubstr("apache config test failed: apachectl configtest: exit status 1: "));
    EXPECT_EQ(fileText(path), before);
    ::unlink("/etc/apache2/conf-enabled/broken.conf");
    undo.rollback();
    EXPECT_EQ(fileText(path), before);
}

TEST_F(ApacheBackendTest, BackendThatNeverListensFailsAfterTenAttempts) {
    ASSERT_TRUE(sites::ensureApacheBackendReady());
    ASSERT_EQ(runShell("systemctl stop apache2").status, 0);
    injectSystemctlFailure("restart apache2");
    auto start = std::chrono::steady_clock::now();
    auto ready = sites::ensureApacheBackendReady();
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error().text(),
              "Apache-Backend lauscht nicht auf 127.0.0.1:7080 (Nginx+Apache-Modus würde 502 "
              "liefern)");
    EXPECT_GE(took, std::chrono::milliseconds(4500));
}

}  // namespace
}  // namespace tamrel::test
