// A host as the previous version left it (mod_lua and mod_status on, the guard that ran a Lua
// hook, vhosts that let a .htaccess name any handler) converges at the agent's next start with the
// real apache2, a2enmod and apachectl: the Lua foothold is gone and the sites still serve. A result
// Apache's config test refuses is put back whole.
#include <string>

#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/apache/apache_paths.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/site_handler.hpp"
#include "core/txn/config_transaction.hpp"
#include "sites/vhosts/apache_backend.hpp"
#include "sites/vhosts/apache_backend_guard.hpp"
#include "sites/vhosts/apache_modules.hpp"
#include "sites/vhosts/apache_vhost.hpp"
#include "startup/host/apache_backend_heal.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/php_fpm.hpp"
#include "support/site_pages.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;

const std::string secret(64, 'c');

// `text` with `now` replaced by `before`.
std::string replaced(std::string text, const std::string& now, const std::string& before) {
    const size_t at = text.find(now);
    EXPECT_NE(at, std::string::npos) << now;
    if (at != std::string::npos) text.replace(at, now.size(), before);
    return text;
}

// The vhost of `user`'s site as the template writes it now.
std::string vhostNow(const SiteHandlerState& handler, const std::string& user) {
    const sites::ApacheVhostData data{.Username = user,
                                      .Domain = user + ".test",
                                      .DocumentRoot = "/var/www/customers/" + user + "/public_html",
                                      .PHPVersion = "8.2",
                                      .XMLRPCBlocked = true};
    return handler.apacheTmpl->render(sites::apacheTemplateData(data)).value();
}

// The same vhost as the previous version wrote it.
std::string vhostBefore(const SiteHandlerState& handler, const std::string& user) {
    std::string text = replaced(
        vhostNow(handler, user),
        "        # What a .htaccess here may do: the short list every backend site shares.\n"
        "        Include /etc/apache2/tamrel-htaccess.conf\n",
        "        # .htaccess files keep their usual powers, except that they cannot switch on "
        "following\n"
        "        # another owner's symlinks (Apache answers 500 to \"Options +FollowSymLinks\" "
        "there).\n"
        "        AllowOverride AuthConfig FileInfo Indexes Limit "
        "Options=Indexes,MultiViews,SymLinksIfOwnerMatch\n");
    const size_t from = text.find("    # Apache's account can open every customer's");
    const size_t to = text.find("    <FilesMatch \"\\.php$\">");
    text.erase(from, to - from);
    return text;
}

// The previous version's guard and the hook it ran (its script cut to what Apache loads).
const std::string guardBefore =
    "# Managed by tamrel Sitedesk — included by every Apache backend vhost; root alone reads it.\n"
    "<If \"%{HTTP:X-Tamrel-Backend} != '" +
    secret +
    "'\">\n    Require all denied\n</If>\n"
    "LuaHookFixups /etc/apache2/tamrel-handler-guard.lua guard\n";
const std::string hookBefore = "function guard(r)\n  return apache2.DECLINED\nend\n";

// What ann's PHP and Lua print through the backend, with nginx's secret.
std::string backendPage(const std::string& host, const std::string& path) {
    return runShell("curl -s -H 'Host: " + host + "' -H 'X-Tamrel-Backend: " + secret +
                    "' http://127.0.0.1:7080" + path)
        .output;
}

class ApacheBackendConvergence : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        for (const char* user : {"ann", "bob"}) {
            addCustomer(user);
            writeSharedPool(user, customerPool(user));
        }
        shell("systemctl start php8.2-fpm && systemctl start nginx");
        ASSERT_TRUE(sites::ensureApacheBackendReady());
        shell(
            "for u in ann bob; do printf '%s' \"<?php echo 'ran as ', "
            "posix_getpwuid(posix_geteuid())['name'];\" >/var/www/customers/$u/public_html/who.php "
            "&& chown $u:$u /var/www/customers/$u/public_html/who.php; done && "
            "printf '%s' \"function handle(r) r:puts('lua ' .. 'ran') return apache2.OK end\" "
            ">/var/www/customers/ann/public_html/x.lua && "
            "printf 'AddHandler lua-script .lua\\n' >/var/www/customers/ann/public_html/.htaccess "
            "&& chown -R ann:ann /var/www/customers/ann/public_html");
    }

    void SetUp() override {
        auto handler = newSiteHandler(cfg_);
        ASSERT_TRUE(handler) << handler.error().text();
        handler_ = std::move(*handler);
    }

    // Puts the host back as the previous version left it.
    void previousVersion() {
        ASSERT_TRUE(fs::writeFileAtomic(nginx::apacheBackendSecretConf(),
                                        sites::nginxBackendSecretText(secret), 0600));
        ASSERT_TRUE(fs::writeFileAtomic(apache::backendGuardConf(), guardBefore, 0600));
        ASSERT_TRUE(fs::writeFileAtomic(apache::legacyHandlerGuardScript(), hookBefore, 0644));
        ::unlink(apache::htaccessRulesConf());
        for (const std::string user : {"ann", "bob"}) {
            ASSERT_TRUE(fs::writeFileAtomic(sites::apacheVhostPath(user + ".test"),
                                            vhostBefore(handler_, user), 0640));
        }
        shell("a2enmod -q lua status && a2dismod -q log_debug && a2ensite -q ann.test bob.test");
        ASSERT_TRUE(sites::apacheConfigTest());
    }

    Config cfg_;
    SiteHandlerState handler_;
};

TEST_F(ApacheBackendConvergence, TheNextStartClosesTheLuaFootholdAndTheSitesStillServe) {
    previousVersion();
    shell("systemctl restart apache2");
    ASSERT_EQ(backendPage("ann.test", "/x.lua"), "lua ran") << "the foothold of the old set-up";

    startup::ensureApacheBackend(cfg_);

    for (std::string_view module : sites::refusedBackendModules) {
        EXPECT_FALSE(sites::moduleEnabled(module)) << module;
    }
    EXPECT_TRUE(sites::moduleEnabled("log_debug"));
    EXPECT_FALSE(exists(apache::legacyHandlerGuardScript()));
    EXPECT_EQ(fileText(apache::backendGuardConf()), sites::apacheBackendGuardText(secret));
    EXPECT_EQ(fileText(apache::htaccessRulesConf()), sites::htaccessRulesText);
    EXPECT_EQ(fileText(nginx::apacheBackendSecretConf()), sites::nginxBackendSecretText(secret));
    for (const std::string user : {"ann", "bob"}) {
        EXPECT_EQ(fileText(sites::apacheVhostPath(user + ".test")), vhostNow(handler_, user));
        EXPECT_EQ(backendPage(user + ".test", "/who.php"), "ran as " + user);
    }
    EXPECT_EQ(backendPage("ann.test", "/x.lua"),
              "function handle(r) r:puts('lua ' .. 'ran') return apache2.OK end");

    // Converged, the next start changes nothing.
    const auto before = hostState({"/etc/apache2", "/etc/nginx"});
    startup::ensureApacheBackend(cfg_);
    const auto after = hostState({"/etc/apache2", "/etc/nginx"});
    EXPECT_EQ(before, after) << fmt::format("{}", fmt::join(changedPaths(before, after), " "));
}

TEST_F(ApacheBackendConvergence, AResultApacheRefusesIsPutBackWhole) {
    previousVersion();
    // Apache is stopped, so the convergence tests the result itself; a global file fails every
    // test.
    shell("systemctl stop apache2");
    ASSERT_FALSE(isApacheActive());
    ASSERT_TRUE(
        fs::writeFileAtomic("/etc/apache2/conf-enabled/broken.conf", "NoSuchDirective\n", 0644));
    const auto before = hostState({"/etc/apache2", "/etc/nginx"});
    startup::ensureApacheBackend(cfg_);
    const auto after = hostState({"/etc/apache2", "/etc/nginx"});
    EXPECT_EQ(before, after) << fmt::format("{}", fmt::join(changedPaths(before, after), " "));
    EXPECT_TRUE(sites::moduleEnabled("lua"));
    ::unlink("/etc/apache2/conf-enabled/broken.conf");
}

}  // namespace
}  // namespace tamrel::test
