// DELETE /api/v1/sites/:username, GET …/status and …/disk-usage through the running agent,
// against sites created through the API on real nginx, PHP-FPM, Apache and useradd.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtimes/phpfpm/customer_fpm_assets.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/site_pages.hpp"
#include "support/site_suite.hpp"

namespace tamrel::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Checks what deleting a customer does to the host, and that the status and disk-usage answers
// agree with the files on it. The tests that need a site create it through the API, plant extra
// files by shell, send the request and then compare response, file tree, accounts and recorded
// systemctl calls with what they expect. Web server and agent are started once for the whole
// suite, so the tests share one host: they use different customer names, and what one leaves
// behind is there for the next. Calls are counted by noting the length of the systemctl record
// before a request and reading only what was added after it.
bool accountExists(const std::string& user) {
    return runShell("getent passwd " + user).status == 0;
}

class SiteDelete : public SiteSuite {
  protected:
    // googletest runs this once before the first test of the suite, not before each test. The
    // templates and the systemd directory are put in place before the agent starts.
    static void SetUpTestSuite() {
        // The own masters run from these, and the slices are made where systemd runs, as on a
        // server after the agent's start-up.
        runtimes::EnsureFPMTemplateAssets();
        // The presence of this directory is the usual test, as in sd_booted(), for whether systemd
        // is the running init system.
        shell("mkdir -p /run/systemd/system");
        startWebServer();
        startAgent();
    }

    // Uses a client of its own with a limit of 300 seconds, since a deletion works through many
    // steps before it answers. The status is left to the caller, because the tests also expect
    // 400, 403 and 500 from here.
    static HttpResponse remove(const std::string& user) {
        HttpClient slow(agent->baseUrl(), agent->token(), std::chrono::seconds(300));
        return slow.del("/api/v1/sites/" + user);
    }
};

// Everything the agent made for alice goes; alice-shop (its names begin with "alice-") and
// alice_shop (its include files begin with "alice_") keep theirs.
TEST_F(SiteDelete, RemovesTheCustomersSiteAndSparesLongerNames) {
    Json php = siteBody("alice", "alice.test");
    // Puts this site behind Apache, which gives the deletion a vhost to remove in sites-enabled
    // and sites-available.
    php["php_handler"] = "apache";
    php["waf_enabled"] = true;
    mustCreateSite(php);
    // A second site under the same account: one DELETE names only the user, so it has to take both
    // vhosts, and the application's unit and environment file as well.
    Json app = siteBody("alice", "app.alice.test");
    app["document_root"] = "app";
    app["app_type"] = "nodejs";
    app["app_port"] = 3000;
    app["app_command"] = "node server.js";
    app["app_env"] = "DB_PASSWORD=secret";
    mustCreateSite(app);
    mustCreateSite(siteBody("alice-shop", "alice-shop.test"));
    // Made directly with useradd, without a site, because only its home and its drop-in matter:
    // both must outlive alice.
    shell("useradd -r -s /bin/false -m -d /var/www/customers/alice_shop alice_shop");
    for (const char* path :
         {"/etc/nginx/htpasswd.d/alice/members.conf", "/etc/nginx/wordpress.d/alice/blog.conf",
          "/etc/nginx/prestashop.d/alice/store.conf", "/etc/nginx/htpasswd.d/alice_shop/x.conf",
          "/etc/nginx/htpasswd.d/alice-shop/y.conf"}) {
        shell(std::string("mkdir -p $(dirname ") + path + ") && echo '# drop-in' >" + path);
    }
    // One directory is named after the user and one after a domain of the user; both must go. The
    // third belongs to alice-shop and must stay.
    for (const char* domain : {"alice", "alice.test", "alice-shop.test"}) {
        shell(std::string("mkdir -p /etc/ssl/certs/custom/") + domain +
              " && echo cert >/etc/ssl/certs/custom/" + domain + "/fullchain.pem");
    }
    // These assertions come before the deletion so that the later checks for absence mean
    // something: a path that had not existed would pass them without being removed.
    ASSERT_TRUE(exists("/etc/tamrel/fpm/alice/pool.conf"));
    ASSERT_TRUE(exists("/etc/systemd/system/tamrel-alice.slice"));
    ASSERT_TRUE(exists("/etc/systemd/system/app-alice.service"));
    ASSERT_TRUE(exists("/etc/tamrel/apps/alice.env"));
    ASSERT_TRUE(exists("/etc/nginx/modsec.d/alice_exclusions.conf"));
    ASSERT_TRUE(exists("/etc/apparmor.d/tamrel-alice"));
    ASSERT_TRUE(exists("/etc/apache2/sites-enabled/alice.test.conf"));
    // The quotation marks are part of the search: without them "alice" would also be found inside
    // "alice-shop", and the check after the deletion could not tell the two apart.
    ASSERT_THAT(fileText("/var/lib/tamrel/slice-limits.json"), HasSubstr("\"alice\""));
    const std::string shopVhost =
        fileText("/etc/nginx/sites-enabled/alice-shop-alice-shop.test.conf");

    HttpResponse r = remove("alice");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, R"({"data":null,"error":null,"message":"Site deleted successfully"})");

    EXPECT_FALSE(accountExists("alice"));
    for (const char* gone : {"/var/www/customers/alice",
                             "/tmp/alice",
                             "/var/log/tamrel-sites/alice",
                             "/etc/tamrel/fpm/alice",
                             "/etc/php/8.2/fpm/pool.d/alice.conf",
                             "/etc/systemd/system/tamrel-alice.slice",
                             "/etc/systemd/system/app-alice.service",
                             "/etc/tamrel/apps/alice.env",
                             "/etc/nginx/modsec.d/alice_exclusions.conf",
                             "/etc/apparmor.d/tamrel-alice",
                             "/etc/nginx/sites-enabled/alice-alice.test.conf",
                             "/etc/nginx/sites-enabled/alice-app.alice.test.conf",
                             "/etc/apache2/sites-enabled/alice.test.conf",
                             "/etc/apache2/sites-available/alice.test.conf",
                             "/etc/nginx/custom.d/alice.conf",
                             "/etc/nginx/errordocs.d/alice.conf",
                             "/etc/nginx/htpasswd.d/alice",
                             "/etc/nginx/wordpress.d/alice",
                             "/etc/nginx/prestashop.d/alice",
                             "/etc/ssl/certs/custom/alice",
                             "/etc/ssl/certs/custom/alice.test"}) {
        EXPECT_FALSE(exists(gone)) << gone;
    }
    EXPECT_THAT(fileText("/var/lib/tamrel/slice-limits.json"), Not(HasSubstr("\"alice\"")));
    EXPECT_THAT(fileText("/var/lib/tamrel/slice-limits.json"), HasSubstr("\"alice-shop\""));
    EXPECT_THAT(systemctlCalls(), Contains("reload apache2"));

    // The other customers keep theirs, and alice-shop's site still serves.
    EXPECT_TRUE(accountExists("alice-shop"));
    // Compared with the text read before the deletion, so a rewritten vhost fails here as much as
    // a removed one.
    EXPECT_EQ(fileText("/etc/nginx/sites-enabled/alice-shop-alice-shop.test.conf"), shopVhost);
    for (const char* kept :
         {"/etc/nginx/custom.d/alice-shop.conf", "/etc/nginx/htpasswd.d/alice_shop/x.conf",
          "/etc/nginx/htpasswd.d/alice-shop/y.conf", "/etc/ssl/certs/custom/alice-shop.test",
          "/var/www/customers/alice_shop"}) {
        EXPECT_TRUE(exists(kept)) << kept;
    }
    waitForSite("alice-shop.test");

    // Nothing is left to remove: a second delete answers 200 and reloads nothing.
    size_t calls = systemctlCalls().size();
    // The account is gone by now, yet the answer is 200 and not the 403 that system accounts get,
    // so a caller can repeat a deletion.
    r = remove("alice");
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_THAT(callsSince(calls), Not(Contains("reload nginx")));
    EXPECT_THAT(callsSince(calls), Not(Contains("reload apache2")));
}

// One vhost that cannot be removed: the answer names it, and every other step still ran.
TEST_F(SiteDelete, UndeletableVhostIsReportedAndTheRestRuns) {
    mustCreateSite(siteBody("bert", "bert.test"));
    const std::string stuck = "/etc/nginx/sites-enabled/bert-stuck.test.conf";
    // A directory in place of the file: unlink() refuses it even for root, where file permissions
    // would not stop the agent. The file inside keeps a plain rmdir from working either.
    shell("mkdir " + stuck + " && touch " + stuck + "/x");
    // A slice unit that cannot be removed (a mount point) is only logged.
    const std::string slice = "/etc/systemd/system/tamrel-bert.slice";
    // Removing a file that is a mount point fails with EBUSY, also for root, which is the "busy"
    // looked for in the log entry below.
    shell("touch " + slice + " && mount --bind /dev/null " + slice);

    HttpResponse r = remove("bert");
    // The host is put back before anything is asserted, since a failing ASSERT leaves the test at
    // once and would keep the stuck directory and the mount for the tests that follow.
    shell("rm -r " + stuck + " && systemctl reload nginx");
    auto logged = agent->waitForLog("failed to remove slice unit file");
    // The mount has to go first; until then rm would fail on the path just as the agent did.
    shell("umount " + slice + " && rm " + slice);
    // An ASSERT, because the next lines dereference the entry.
    ASSERT_TRUE(logged) << agent->output();
    EXPECT_EQ((*logged)["level"], "WARN");
    EXPECT_EQ((*logged)["path"], slice);
    EXPECT_THAT((*logged)["error"].get<std::string>(), HasSubstr("busy"));
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["message"], "Site deletion completed with errors");
    EXPECT_EQ(r.json()["data"], nullptr);
    // The error has to open with the vhost's path. Only the start is compared, as the slice's
    // failure belongs in the log.
    EXPECT_THAT(r.json()["error"].get<std::string>(),
                StartsWith("remove " + stuck + ": Is a directory"));
    EXPECT_FALSE(accountExists("bert"));
    EXPECT_FALSE(exists(homeOf("bert")));
    EXPECT_FALSE(exists("/etc/nginx/sites-enabled/bert-bert.test.conf"));
    EXPECT_FALSE(exists("/etc/tamrel/fpm/bert"));
    EXPECT_FALSE(exists("/etc/nginx/custom.d/bert.conf"));
}

// System accounts pass the user-name pattern; nothing is torn down for them.
TEST_F(SiteDelete, SystemAccountsAreRefused) {
    const std::vector<std::string> roots = {"/var/www", "/var/lib/postgresql", "/etc/nginx",
                                            "/etc/php", "/etc/apache2"};
    // The agent's start runs the stopped PostgreSQL, whose own writes under its home are not the
    // deletion's.
    shell("systemctl stop postgresql");
    auto before = hostState(roots);
    size_t calls = systemctlCalls().size();
    // These accounts exist and their names are well formed, so the refusal has to come from the
    // check of who owns the account, with 403 rather than 400.
    for (const char* user : {"root", "www-data", "postgres"}) {
        HttpResponse r = remove(user);
        EXPECT_EQ(r.status, 403) << user << ": " << r.body;
        EXPECT_THAT(r.json()["error"].get<std::string>(),
                    HasSubstr("is not a customer account managed by this agent"));
        EXPECT_TRUE(accountExists(user)) << user;
    }
    // Neither a changed path nor a systemctl call: the refusal comes before the first step of the
    // teardown, not halfway through it.
    EXPECT_THAT(changedPaths(before, hostState(roots)), ::testing::IsEmpty());
    EXPECT_TRUE(callsSince(calls).empty());

    HttpResponse r = remove("Bad..Name");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"data":null,"error":"invalid username",)"
                      R"("message":"Username contains invalid characters"})");
}

TEST_F(SiteDelete, StatusAndDiskUsageReadTheTree) {
    mustCreateSite(siteBody("cleo", "cleo.test"));
    waitForSite("cleo.test");
    const std::string root = homeOf("cleo") + "/public_html";
    // The hard link gives the same 100000 bytes a second name, and both names count: 200000
    // together. The symbolic links add only the length of their target, 11 bytes for /etc/passwd,
    // and the deep file adds 5, which shows that subdirectories are walked.
    shell("head -c 100000 /dev/zero >" + root + "/data.bin && ln " + root + "/data.bin " + root +
          "/again.bin && ln -s /etc/passwd " + root + "/passwd-link && ln -s /usr " + root +
          "/usr-link && mkdir -p " + root + "/a/b/c && echo deep >" + root + "/a/b/c/f");
    // Every name that is not a directory counts with its own size, links not followed.
    auto expected = [&] {
        // find does not follow links by default, so /usr is not walked through usr-link, and %s of
        // a link is the link's own size.
        return std::stoll(runShell("find " + homeOf("cleo") +
                                   " ! -type d -printf '%s\\n' | awk '{s+=$1} END {print s}'")
                              .output);
    };
    long long want = expected();
    // Guards the measurement itself: counting the hard-linked data once would give little more
    // than 100000 and fail here.
    EXPECT_GT(want, 200000);

    HttpResponse r = client->get("/api/v1/sites/cleo/disk-usage");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"]["bytes"], want);
    EXPECT_EQ(r.json()["message"], "OK");

    // A customer on its own master reports no shared pool.
    ASSERT_TRUE(exists("/etc/tamrel/fpm/cleo/pool.conf"));
    r = client->get("/api/v1/sites/cleo/status");
    ASSERT_EQ(r.status, 200) << r.body;
    // The whole object is compared, so a field added, dropped or renamed in the answer fails too.
    // The disk usage is measured again here rather than taken from the earlier reading.
    EXPECT_EQ(
        r.json()["data"],
        (Json{{"username", "cleo"},
              {"webserver", "nginx"},
              {"phpfpm_pool_active", false},
              {"phpfpm_php_version", ""},
              {"nginx_vhost_present", true},
              {"nginx_configs", Json::array({"/etc/nginx/sites-enabled/cleo-cleo.test.conf"})},
              {"disk_usage_bytes", expected()},
              {"home_dir", "/var/www/customers/cleo"}}));

    // A shared pool of another branch, and a site that is disabled.
    shell(
        "mkdir -p /etc/php/8.1/fpm/pool.d && touch /etc/php/8.1/fpm/pool.d/cleo.conf && "
        "mv /etc/nginx/sites-enabled/cleo-cleo.test.conf "
        "/etc/nginx/sites-enabled/cleo-cleo.test.conf.disabled");
    // The pool file is empty and was only touched, so the answer follows from its presence, and
    // the version from the directory it lies in. The renamed vhost no longer counts because its
    // name ends in .disabled.
    r = client->get("/api/v1/sites/cleo/status");
    // Removed before the checks, so that the extra branch does not stay on the host for later
    // tests.
    shell("rm -r /etc/php/8.1");
    EXPECT_EQ(r.json()["data"]["phpfpm_pool_active"], true);
    EXPECT_EQ(r.json()["data"]["phpfpm_php_version"], "8.1");
    EXPECT_EQ(r.json()["data"]["nginx_vhost_present"], false);
    // Without a vhost the list is null, not an empty array.
    EXPECT_EQ(r.json()["data"]["nginx_configs"], nullptr);

    // No home: nothing to count.
    r = client->get("/api/v1/sites/nohome/disk-usage");
    // A name without an account is no error for the reading routes: they answer 200 with zero
    // bytes.
    EXPECT_EQ(r.body, R"({"data":{"bytes":0},"error":null,"message":"OK"})");
    r = client->get("/api/v1/sites/nohome/status");
    EXPECT_EQ(r.json()["data"]["disk_usage_bytes"], 0);
    EXPECT_EQ(r.json()["data"]["nginx_configs"], nullptr);
    // Both reading routes refuse a malformed name with the same error as the deletion.
    for (const char* route : {"/status", "/disk-usage"}) {
        r = client->get(std::string("/api/v1/sites/Bad..Name") + route);
        EXPECT_EQ(r.status, 400) << route;
        EXPECT_EQ(r.json()["error"], "invalid username") << route;
    }
}

}  // namespace
}  // namespace tamrel::test
