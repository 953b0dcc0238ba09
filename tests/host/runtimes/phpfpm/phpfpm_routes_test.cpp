// The PHP-FPM and OPcache routes, answered from running masters: the shared php8.2-fpm and a
// customer's own master, both started through the sandbox's systemctl.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtimes/phpfpm/customer_fpm_assets.hpp"
#include "runtimes/phpfpm/customer_fpm_migration.hpp"
#include "runtimes/phpfpm/fpm_reload.hpp"
#include "runtimes/phpfpm/phpfpm_handler.hpp"
#include "support/agent_suite.hpp"
#include "support/fake_request.hpp"
#include "support/php_fpm.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The masters and both customers live as long as the suite, so a test that stops a master, adds a
// pool or breaks the configuration has to undo it for the tests after it.
class FPMRoutesTest : public AgentSuite {
  protected:
    // The order matters. Alice's pool is first written for the shared master, which must load it
    // before the migration moves it to her own, and the agent starts once both masters serve. The
    // limits 4 and 7 and bob's short_open_tag differ so that an answer shows which pool it was
    // read from.
    static void SetUpTestSuite() {
        addCustomer("alice");  // on its own master
        addCustomer("bob");    // on the shared master
        runtimes::EnsureFPMTemplateAssets();
        shell("systemctl start php8.2-fpm");
        writeSharedPool("alice", customerPool("alice", 4));
        runtimes::PhpfpmPoolData bob = customerPool("bob", 7);
        bob.shortOpenTag = true;
        writeSharedPool("bob", bob);
        ASSERT_TRUE(runtimes::reloadPHPFPM("8.2"));
        ASSERT_TRUE(runtimes::MigratePoolToPerCustomerFPM("alice"));
        startAgent();
    }

    // An injected failure stays until it is cleared. It is cleared on both sides of a test, so one
    // that ends early cannot affect the next.
    void SetUp() override { clearSystemctlFailures(); }
    void TearDown() override {
        clearSystemctlFailures();
        // The overload with an error code does not throw, and most tests never create this file.
        std::error_code ignored;
        stdfs::remove(sharedPoolPath("www-data"), ignored);
    }

    // Sends a JSON body with each method, an empty object by default, so GET requests carry one
    // too.
    static HttpResponse send(const std::string& method, const std::string& path,
                             Json body = Json::object()) {
        return client->send({.method = method, .path = path, .json = std::move(body)});
    }

    // A pool that fails the shared master's configuration test (its user exists, so it is no
    // orphan that the reload would move aside first).
    static void breakSharedConfig() {
        ASSERT_TRUE(fs::writeFileAtomic(sharedPoolPath("www-data"), "[x]\npm = sometimes\n", 0640));
    }
};

// Called on the handler itself: the route takes its version from a JSON body sent with GET.
TEST_F(FPMRoutesTest, StatusListsTheSharedPools) {
    // The handler keeps only a pointer to this object, so it has to outlive the handler. The
    // {version} part is filled in per request: 8.2 gives /etc/php/8.2/fpm/pool.d.
    Config cfg;
    cfg.phpfpmConfigDir = "/etc/php/{version}/fpm/pool.d";
    runtimes::PHPFPMHandler handler{.cfg = &cfg};
    // Builds a fresh request and context for each call, so no status or body carries over. The
    // pair holds values and stays valid after both are gone.
    auto status = [&](const std::string& body) {
        FakeRequest request;
        request.bodyText = body;
        http::Context ctx(http::Method::get, "/api/v1/phpfpm/status", request);
        handler.Status(ctx);
        return std::pair(ctx.status(), Json::parse(ctx.responseBody()));
    };

    auto [code, answer] = status(R"({"php_version":"8.2"})");
    ASSERT_EQ(code, 200) << answer;
    EXPECT_EQ(answer["data"], (Json{{"php_version", "8.2"},
                                    {"running", true},
                                    {"pool_dir", "/etc/php/8.2/fpm/pool.d"},
                                    {"pools", {"bob.conf", "www.conf"}}}));

    // A branch that is not installed is no error: the answer is 200 with running false and an
    // empty array, not null, so a client can loop over it.
    std::tie(code, answer) = status(R"({"php_version":"8.9"})");
    ASSERT_EQ(code, 200) << answer;
    EXPECT_EQ(answer["data"]["running"], false);
    EXPECT_EQ(answer["data"]["pools"], Json::array());

    // "8" parses as JSON but lacks the minor number, so its message differs from the one for a
    // body that is no JSON at all.
    std::tie(code, answer) = status(R"({"php_version":"8"})");
    EXPECT_EQ(code, 400);
    EXPECT_EQ(answer, (Json{{"data", nullptr},
                            {"error", "invalid php_version"},
                            {"message", "PHP version must match pattern X.Y (e.g. 8.3)"}}));
    std::tie(code, answer) = status("");
    EXPECT_EQ(code, 400);
    EXPECT_EQ(answer["message"], "Invalid request body");
}

TEST_F(FPMRoutesTest, PoolDriftReportsEachPoolOnce) {
    // A stale shared pool of alice next to her own one: reported once, from the own pool.
    writeSharedPool("alice", customerPool("alice", 9));
    auto r = send("GET", "/api/v1/phpfpm/pool-drift");
    std::error_code ignored;
    // Removed before the fatal assertion, so that a failure cannot leave a second pool of alice
    // for later tests.
    stdfs::remove(sharedPoolPath("alice"), ignored);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"], (Json{{{"username", "alice"},
                                       {"php_version", "8.2"},
                                       {"max_children", 4},
                                       {"short_open_tag", false},
                                       {"short_open_tag_known", true}},
                                      {{"username", "bob"},
                                       {"php_version", "8.2"},
                                       {"max_children", 7},
                                       {"short_open_tag", true},
                                       {"short_open_tag_known", true}},
                                      {{"username", "www"},
                                       {"php_version", "8.2"},
                                       {"max_children", 5},
                                       {"short_open_tag", false},
                                       {"short_open_tag_known", false}}}));
}

TEST_F(FPMRoutesTest, RestartUserRestartsTheOwnMaster) {
    pid_t before = pidIn("/run/tamrel/alice/php-fpm.pid");
    auto r = send("POST", "/api/v1/phpfpm/restart-user", {{"username", "alice"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"data":{"active":true},"error":null,"message":"OK"})");
    pid_t after = pidIn("/run/tamrel/alice/php-fpm.pid");
    EXPECT_NE(after, before);
    // The parent of the worker that answered is the new master, so the socket is served by the
    // restarted process and not by a survivor of the old one.
    EXPECT_EQ(parentOf(runScript(customerSocket("alice"), "alice")["pid"].get<pid_t>()), after);

    // Counted before the refused requests. The same count afterwards shows that none of them got
    // as far as systemctl.
    size_t calls = systemctlCalls().size();
    // Bob exists and has a pool, but on the shared master. Restarting that one would hit other
    // customers too, so he gets 404.
    r = send("POST", "/api/v1/phpfpm/restart-user", {{"username", "bob"}});
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["error"], "no_pool");
    // A name with no account has no own pool either; system accounts stay refused.
    r = send("POST", "/api/v1/phpfpm/restart-user", {{"username", "ghost"}});
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(
        r.body,
        R"({"data":null,"error":"no_pool","message":"Kein eigener PHP-Pool für diese Website"})");
    for (const char* system : {"root", "www-data"}) {
        r = send("POST", "/api/v1/phpfpm/restart-user", {{"username", system}});
        EXPECT_EQ(r.status, 403) << system << ": " << r.body;
    }
    EXPECT_EQ(systemctlCalls().size(), calls);

    // Given without the ".service" ending, as the failure is matched against the beginning of the
    // command.
    injectSystemctlFailure("restart tamrel-phpfpm@alice");
    r = send("POST", "/api/v1/phpfpm/restart-user", {{"username", "alice"}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json()["error"], "restart_failed");
    EXPECT_THAT(r.json()["message"].get<std::string>(), HasSubstr("(injected)"));

    // One body lacks the name and the other would step out of the directory when put into a path.
    // Both are refused as malformed, with 400 and not 404.
    for (Json body : {Json::object(), Json{{"username", "../x"}}}) {
        EXPECT_EQ(send("POST", "/api/v1/phpfpm/restart-user", body).status, 400);
    }
}

TEST_F(FPMRoutesTest, ReloadReachesEveryMasterAndReportsFailures) {
    pid_t shared = pidIn("/run/php/php8.2-fpm.pid");
    auto r = send("POST", "/api/v1/phpfpm/reload", {{"php_version", "8.2"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "PHP-FPM 8.2 reloaded successfully");
    EXPECT_NE(pidIn("/run/php/php8.2-fpm.pid"), shared);  // the shared master re-executed
    // Alice's own master runs the same branch, so a reload of 8.2 has to reach it as well as the
    // shared one.
    EXPECT_THAT(systemctlCalls(), Contains("reload tamrel-phpfpm@alice.service"));
    // A discarded value means that no readable JSON came back, so these two lines check that both
    // sockets still answer after the reload.
    EXPECT_FALSE(runScript(customerSocket("alice"), "alice").is_discarded());
    EXPECT_FALSE(runScript(customerSocket("bob"), "bob").is_discarded());

    breakSharedConfig();
    // Taken after the good reload, whose entries stay in the log. Only the calls from this
    // position on belong to the failing request.
    size_t calls = systemctlCalls().size();
    r = send("POST", "/api/v1/phpfpm/reload", {{"php_version", "8.2"}});
    EXPECT_EQ(r.status, 500);
    EXPECT_THAT(r.json()["error"].get<std::string>(),
                StartsWith("php-fpm8.2 config test failed: "));
    EXPECT_EQ(r.json()["message"], "PHP-FPM 8.2 reload failed");
    auto later = systemctlCalls();
    // The configuration test runs before systemctl is asked, so the broken file must lead to no
    // reload command at all.
    EXPECT_THAT(std::vector<std::string>(later.begin() + static_cast<long>(calls), later.end()),
                Not(Contains("reload php8.2-fpm")));
    // Bob is still served, because the running master was never told to read the broken file.
    EXPECT_FALSE(runScript(customerSocket("bob"), "bob").is_discarded());
}

TEST_F(FPMRoutesTest, OpcacheStatusComesFromTheRunningMaster) {
    // PHP caches no file younger than opcache.file_update_protection (2 s): bob's script, an hour
    // old, enters the shared master's cache on its first run.
    const std::string bobRoot = "/var/www/customers/bob/public_html/";
    shell("touch -d '1 hour ago' " + bobRoot + "ini.php");
    ASSERT_FALSE(runScript(customerSocket("bob"), "bob").is_discarded());

    auto r = send("GET", "/api/v1/opcache/8.2/status");
    ASSERT_EQ(r.status, 200) << r.body;
    Json data = r.json()["data"];
    EXPECT_EQ(data["source"], "fpm");
    EXPECT_EQ(data["enabled"], true);
    EXPECT_GT(data["memory_used"].get<std::int64_t>(), 0);
    EXPECT_GT(data["memory_free"].get<std::int64_t>(), 0);
    // Only lower bounds are checked, since scripts that other tests ran may be in the same cache.
    EXPECT_GE(data["cached_scripts"].get<std::int64_t>(), 1);
    EXPECT_GE(data["cache_misses"].get<std::int64_t>(), 1);
    EXPECT_TRUE(data["hit_rate"].is_number_float());
    // A glob without a match makes ls complain on standard error, which is dropped. Empty output
    // therefore means that the temporary status script was deleted.
    EXPECT_EQ(runShell("ls /tmp/tamrel-opcache-* 2>/dev/null").output, "");
    // The status script is the agent's, not a customer's: it never enters the cache.
    ASSERT_TRUE(fs::writeFileAtomic(
        bobRoot + "cached.php",
        "<?php echo json_encode(array_keys(opcache_get_status(true)['scripts'] ?? []));\n", 0644));
    // The script runs through bob's pool and so sees the shared master's cache, the one the route
    // has just reported on.
    Json cached = runScript(customerSocket("bob"), "bob", "", "cached.php");
    ASSERT_TRUE(cached.is_array()) << cached.dump();
    // Finding ini.php first makes the loop below meaningful: an empty list would pass it without
    // checking anything.
    EXPECT_THAT(cached, Contains(bobRoot + "ini.php"));
    for (const Json& path : cached) {
        EXPECT_THAT(path.get<std::string>(), Not(StartsWith("/tmp/tamrel-opcache-")));
    }

    // No FPM for the branch: the interpreter answers, or nothing does.
    r = send("GET", "/api/v1/opcache/8.9/status");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json()["message"], "PHP 8.9 CLI nicht verfügbar oder fehlgeschlagen");
    // With the master stopped, the same route falls back to the command line interpreter and says
    // so in its source field. The master is started again before the assertions, so a failure does
    // not leave bob without PHP.
    shell("systemctl stop php8.2-fpm");
    r = send("GET", "/api/v1/opcache/8.2/status");
    shell("systemctl start php8.2-fpm");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"]["source"], "cli");
    EXPECT_EQ(r.json()["data"]["enabled"], true);

    EXPECT_EQ(send("GET", "/api/v1/opcache/8.2.1/status").json()["error"], "invalid_version");
}

TEST_F(FPMRoutesTest, OpcacheResetFailsWhenAMasterWasNotReloaded) {
    pid_t shared = pidIn("/run/php/php8.2-fpm.pid");
    auto r = send("POST", "/api/v1/opcache/8.2/reset");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"data":null,"error":null,"message":"OK"})");
    // The reset works by reloading. A new process id shows that the shared master was really
    // replaced, and its cache with it.
    EXPECT_NE(pidIn("/run/php/php8.2-fpm.pid"), shared);

    breakSharedConfig();
    r = send("POST", "/api/v1/opcache/8.2/reset");
    EXPECT_EQ(r.status, 500);
    EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr("config test failed"));

    std::error_code ignored;
    // The broken pool goes first, so that the shared master reloads well and the error can come
    // only from alice's.
    stdfs::remove(sharedPoolPath("www-data"), ignored);
    // Both commands have to fail, because a failed reload is followed by a restart. The error
    // checked below names the restart, the last one tried.
    injectSystemctlFailure("reload tamrel-phpfpm@alice");
    injectSystemctlFailure("restart tamrel-phpfpm@alice");
    r = send("POST", "/api/v1/opcache/8.2/reset");
    EXPECT_EQ(r.status, 500);
    EXPECT_THAT(r.json()["error"].get<std::string>(),
                StartsWith("tamrel-phpfpm@alice.service: systemctl restart"));
}

}  // namespace
}  // namespace tamrel::test
