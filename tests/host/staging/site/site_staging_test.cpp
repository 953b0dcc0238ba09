// The generic staging routes through the running agent, on real nginx, php8.2-fpm, MariaDB and
// PostgreSQL: a clone with its databases and vhost, its rollback, its refusals, the delete and
// the push with its snapshot.
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/wait/wait_until.hpp"
#include "support/database_servers.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/open_gate.hpp"
#include "support/site_pages.hpp"
#include "support/site_suite.hpp"

namespace tamrel::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr const char* home = "/var/www/customers/alice";
constexpr const char* prod = "/var/www/customers/alice/public_html";
constexpr const char* stage = "/var/www/customers/alice/staging";
constexpr const char* vhost = "/etc/nginx/sites-enabled/alice-staging-stg-alice-test.conf";
constexpr const char* pool = "/etc/tamrel/fpm/alice/pool.conf";

Json mariaEntry(const std::string& prodName, const std::string& stagingName) {
    return Json{{"engine", "mariadb"},
                {"prod_name", prodName},
                {"staging_name", stagingName},
                {"staging_user", stagingName + "_u"},
                {"staging_pass", "st'pw\\$1"}};
}

Json pgEntry() {
    return Json{{"engine", "postgres"},
                {"prod_name", "alice_pg"},
                {"staging_name", "alice_pg_stg"},
                {"staging_user", "alice_pg_stg_u"},
                {"staging_pass", "pg pw"}};
}

std::string mariaCount(const std::string& db) {
    return mysqlRoot("SELECT count(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='" + db +
                     "'");
}

std::string pgCount(const std::string& db) {
    return psqlSuperuser("SELECT count(*) FROM pg_database WHERE datname='" + db + "'");
}

class SiteStaging : public SiteSuite {
  protected:
    static void SetUpTestSuite() {
        // pg_ctlcluster hands the start to systemd once /run/systemd/system exists.
        startPostgreSQL();
        startMariaDB();
        shell("mkdir -p /run/systemd/system");
        startWebServer();
        startAgent();
        mustCreateSite(siteBody("alice", "alice.test"));
        mustCreateSite(siteBody("bob", "bob.test"));
        mysqlRoot(
            "CREATE DATABASE alice_shop; CREATE TABLE alice_shop.items (name TEXT); INSERT INTO "
            "alice_shop.items VALUES ('live-row'); CREATE USER alice_u@localhost IDENTIFIED BY "
            "'pw'; GRANT ALL ON alice_shop.* TO alice_u@localhost;");
        mysqlRoot(
            "CREATE DATABASE bob_shop; CREATE TABLE bob_shop.items (name TEXT); CREATE USER "
            "bob_u@localhost IDENTIFIED BY 'bobpw'; GRANT ALL ON bob_shop.* TO bob_u@localhost;");
        psqlSuperuser("CREATE ROLE alice_pg_u LOGIN PASSWORD 'pw'");
        psqlSuperuser("CREATE DATABASE alice_pg OWNER alice_pg_u");
        exec::RunResult table = psqlAs("alice_pg_u", "pw", "alice_pg",
                                       "CREATE TABLE items (name text); INSERT INTO items "
                                       "VALUES ('live-pg-row')");
        ASSERT_TRUE(table.ok()) << table.err;
    }

    void SetUp() override {
        shell(std::string("rm -rf ") + stage + " " + vhost + " && printf '%s' '" + envText + "' >" +
              prod + "/.env && echo live-page >" + prod + "/page.html && chown -R " +
              "alice:alice " + prod);
    }

    static constexpr const char* envText =
        "APP_URL=https://alice.test\nDB_DATABASE=alice_shop\nDB_USERNAME = alice_u\n"
        "DB_PASSWORD = pw\nMAIL_FROM=shop@alice.test\n";

    static Json cloneBody(Json databases = Json::array()) {
        return Json{{"username", "alice"},
                    {"prod_doc_root", prod},
                    {"staging_path", stage},
                    {"staging_domain", "stg.alice.test"},
                    {"prod_domain", "alice.test"},
                    {"php_version", "8.2"},
                    {"databases", std::move(databases)}};
    }

    static HttpResponse post(const std::string& path, const Json& body) {
        HttpClient slow(agent->baseUrl(), agent->token(), std::chrono::seconds(900));
        return slow.post(path, body);
    }

    static void dropStaging() {
        mysqlRoot(
            "DROP DATABASE IF EXISTS alice_shop_stg; DROP USER IF EXISTS "
            "alice_shop_stg_u@localhost;");
        psqlSuperuser("DROP DATABASE IF EXISTS alice_pg_stg");
        psqlSuperuser("DROP ROLE IF EXISTS alice_pg_stg_u");
    }
};

// A clone copies the files as the customer's, both databases so that the staging accounts read
// them, points .env at the first one and the staging domain, and serves the copy over TLS.
TEST_F(SiteStaging, CloneCopiesFilesDatabasesAndServesTheCopy) {
    // A pool narrower than the home is widened; the copy lies beside the document root.
    shell(std::string("sed -i 's|^php_admin_value\\[open_basedir\\] = /var/www/customers/alice:|"
                      "php_admin_value[open_basedir] = /var/www/customers/alice/public_html:|' ") +
          pool);
    shell(std::string("echo '<?php echo \"php-\" . basename(__DIR__);' >") + prod +
          "/where.php && chown alice:alice " + prod + "/where.php");
    HttpResponse r =
        post("/api/v1/staging/clone",
             cloneBody(Json::array({mariaEntry("alice_shop", "alice_shop_stg"), pgEntry()})));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, std::string(R"({"data":{"nginx_config_path":")") + vhost +
                          R"("},"error":null,"message":"Staging erstellt"})");

    EXPECT_EQ(fileText(std::string(stage) + "/page.html"), "live-page\n");
    EXPECT_EQ(ownerOf(std::string(stage) + "/page.html"), ownerOf(home));
    EXPECT_EQ(fileText(std::string(stage) + "/.env"),
              "APP_URL=https://stg.alice.test\nDB_DATABASE=alice_shop_stg\n"
              "DB_USERNAME=alice_shop_stg_u\nDB_PASSWORD=\"st'pw\\\\\\$1\"\n"
              "MAIL_FROM=shop@stg.alice.test\n");

    exec::RunResult maria =
        mysqlAs("alice_shop_stg_u", "st'pw\\$1", "alice_shop_stg", "SELECT name FROM items");
    EXPECT_TRUE(maria.ok()) << maria.err;
    EXPECT_EQ(maria.out, "live-row\n");
    exec::RunResult pg =
        psqlAs("alice_pg_stg_u", "pg pw", "alice_pg_stg", "SELECT name FROM items");
    EXPECT_TRUE(pg.ok()) << pg.err;
    EXPECT_EQ(pg.out, "live-pg-row\n");

    EXPECT_EQ(runShell(std::string("nginx -t 2>&1")).status, 0);
    EXPECT_THAT(fileText(vhost), HasSubstr("root /var/www/customers/alice/staging;"));
    EXPECT_THAT(fileText(pool),
                HasSubstr("php_admin_value[open_basedir] = /var/www/customers/alice:/tmp/alice:"));
    std::string headers;
    EXPECT_TRUE(wait::until(30s, [&] {
        headers = runShell(
                      "curl -sk -D - --resolve stg.alice.test:443:127.0.0.1 "
                      "https://stg.alice.test/where.php")
                      .output;
        return headers.find("php-staging") != std::string::npos;
    })) << headers;
    EXPECT_THAT(headers, HasSubstr("x-robots-tag: noindex, nofollow"));

    // The widened pool is left alone by the next clone: no further FPM reload. That clone finds
    // its staging database held by its own account, as a clone run again does, and goes on.
    const size_t before = systemctlCalls().size();
    HttpResponse again = post("/api/v1/staging/clone",
                              cloneBody(Json::array({mariaEntry("alice_shop", "alice_shop_stg")})));
    ASSERT_EQ(again.status, 200) << again.body;
    for (const std::string& call : callsSince(before)) EXPECT_THAT(call, Not(HasSubstr("fpm")));
    EXPECT_EQ(
        mysqlAs("alice_shop_stg_u", "st'pw\\$1", "alice_shop_stg", "SELECT name FROM items").out,
        "live-row\n");

    HttpResponse removed = post(
        "/api/v1/staging/delete",
        Json{{"username", "alice"},
             {"staging_path", stage},
             {"nginx_config_path", vhost},
             {"databases", Json::array({mariaEntry("alice_shop", "alice_shop_stg"), pgEntry()})}});
    ASSERT_EQ(removed.status, 200) << removed.body;
    EXPECT_EQ(removed.body, R"({"data":null,"error":null,"message":"Staging entfernt"})");
    EXPECT_FALSE(exists(stage));
    EXPECT_FALSE(exists(vhost));
    EXPECT_EQ(mariaCount("alice_shop_stg"), "0\n");
    EXPECT_EQ(pgCount("alice_pg_stg"), "0\n");
    EXPECT_EQ(mariaCount("alice_shop"), "1\n");
    EXPECT_EQ(pgCount("alice_pg"), "1\n");
}

// A failing database clone removes the copy and drops what the request made, never a database
// that existed before; a vhost nginx refuses takes everything out again too.
TEST_F(SiteStaging, FailedStepsRollBackWhatTheRequestMade) {
    // kept_stg is held by its own account, whose password the clone gives, so the clone may load
    // into it.
    mysqlRoot(
        "CREATE DATABASE kept_stg; CREATE TABLE kept_stg.t (i INT); CREATE USER "
        "kept_stg_u@localhost IDENTIFIED BY 'st''pw\\\\$1'; GRANT ALL ON kept_stg.* TO "
        "kept_stg_u@localhost");
    HttpResponse r = post("/api/v1/staging/clone",
                          cloneBody(Json::array({mariaEntry("alice_shop", "alice_shop_stg"),
                                                 mariaEntry("missing_db", "kept_stg")})));
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["message"], "Datenbank-Klon fehlgeschlagen: missing_db");
    EXPECT_FALSE(exists(stage));
    EXPECT_EQ(mariaCount("alice_shop_stg"), "0\n");
    EXPECT_EQ(mysqlRoot("SELECT count(*) FROM mysql.user WHERE User='alice_shop_stg_u'"), "0\n");
    EXPECT_EQ(mariaCount("kept_stg"), "1\n");
    EXPECT_EQ(mysqlRoot("SELECT count(*) FROM information_schema.TABLES WHERE "
                        "TABLE_SCHEMA='kept_stg'"),
              "1\n");
    EXPECT_EQ(mysqlRoot("SELECT count(*) FROM mysql.user WHERE User='kept_stg_u'"), "1\n");

    // The copy runs as the customer: a file only root may read fails it, and the copy goes.
    shell(std::string("echo root-only >") + prod + "/root-only.txt && chmod 600 " + prod +
          "/root-only.txt");
    r = post("/api/v1/staging/clone", cloneBody());
    shell(std::string("rm -f ") + prod + "/root-only.txt");
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["message"], "Dateien konnten nicht kopiert werden");
    EXPECT_FALSE(exists(stage));

    shell("echo 'bogus_directive;' >/etc/nginx/conf.d/zz-broken.conf");
    r = post("/api/v1/staging/clone", cloneBody(Json::array({pgEntry()})));
    shell("rm -f /etc/nginx/conf.d/zz-broken.conf");
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(r.json()["message"], "nginx-Config ungültig — Staging zurückgerollt");
    EXPECT_FALSE(exists(vhost));
    EXPECT_FALSE(exists(stage));
    EXPECT_EQ(pgCount("alice_pg_stg"), "0\n");
    EXPECT_EQ(psqlSuperuser("SELECT count(*) FROM pg_roles WHERE rolname='alice_pg_stg_u'"), "0\n");
    dropStaging();
}

// Refused before anything is written: the answer's status and "error", and no staging
// directory or vhost afterwards.
TEST_F(SiteStaging, RefusesBadNamesPathsAndOtherCustomersThings) {
    shell(
        "mkdir -p /var/www/customers/bob/staging-secret && ln -sfn /var/www/customers/bob "
        "/var/www/customers/alice/staging-link");
    struct Case {
        const char* what;
        Json change;
        int status;
        const char* error;
    };
    const Case cases[] = {
        {"hyphen in user", {{"username", "web-1"}}, 400, "invalid path"},
        {"other home", {{"staging_path", "/var/www/customers/bob/staging"}}, 400, "invalid path"},
        {"dot dot",
         {{"staging_path", std::string(stage) + "/../public_html"}},
         400,
         "invalid path"},
        {"no staging word", {{"staging_path", std::string(home) + "/copy"}}, 400, "invalid path"},
        {"inside production",
         {{"staging_path", std::string(prod) + "/staging"}},
         400,
         "invalid path"},
        {"holds production",
         {{"prod_doc_root", std::string(stage) + "/public_html"}},
         400,
         "invalid path"},
        {"link into bob",
         {{"staging_path", std::string(home) + "/staging-link/staging-secret"}},
         400,
         "invalid path"},
        {"production of bob",
         {{"prod_doc_root", "/var/www/customers/bob/public_html"}},
         400,
         "invalid path"},
        {"bad php", {{"php_version", "8.3.1"}}, 400, "invalid php_version"},
        {"semicolon domain",
         {{"staging_domain", "stg.alice.test;"}},
         400,
         "invalid staging_domain"},
        {"brace path", {{"staging_path", std::string(home) + "/staging{x}"}}, 400, "invalid path"},
        {"blank path", {{"staging_path", std::string(home) + "/staging x"}}, 400, "invalid path"},
        {"system database",
         {{"databases", Json::array({mariaEntry("mysql", "alice_stg")})}},
         403,
         "mysql is a system database"},
        {"root account",
         {{"databases", Json::array({Json{{"prod_name", "alice_shop"},
                                          {"staging_name", "alice_stg"},
                                          {"staging_user", "root"},
                                          {"staging_pass", "x"}}})}},
         403,
         "root is not an account the agent manages"},
        {"staging is production",
         {{"databases", Json::array({mariaEntry("alice_shop", "alice_shop")})}},
         403,
         "staging database alice_shop is the production database"},
        {"postgres superuser",
         {{"databases", Json::array({Json{{"engine", "postgres"},
                                          {"prod_name", "alice_pg"},
                                          {"staging_name", "alice_stg"},
                                          {"staging_user", "postgres"},
                                          {"staging_pass", "x"}}})}},
         403,
         "postgres is not a role the agent manages"},
        {"bob's database",
         {{"databases", Json::array({mariaEntry("alice_shop", "bob_shop")})}},
         409,
         "database bob_shop already exists and is not held by account bob_shop_u"},
        {"bob's account",
         {{"databases", Json::array({Json{{"prod_name", "alice_shop"},
                                          {"staging_name", "alice_new_stg"},
                                          {"staging_user", "bob_u"},
                                          {"staging_pass", "x"}}})}},
         409,
         "database account bob_u already exists"},
        {"bob's domain",
         {{"staging_domain", "BOB.test"}},
         409,
         "domain BOB.test is already served by the site of customer bob"},
    };
    for (const Case& c : cases) {
        Json body = cloneBody();
        body.update(c.change);
        HttpResponse r = post("/api/v1/staging/clone", body);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr(c.error)) << c.what;
        EXPECT_FALSE(exists(stage)) << c.what;
    }
    EXPECT_FALSE(exists("/var/www/customers/bob/staging-secret/page.html"));
    // bob's database and account are as they were: his password, his grant alone, no new
    // database.
    exec::RunResult bobs = mysqlAs("bob_u", "bobpw", "bob_shop", "SELECT count(*) FROM items");
    EXPECT_TRUE(bobs.ok()) << bobs.err;
    EXPECT_EQ(mysqlRoot("SELECT count(*) FROM mysql.db WHERE Db='bob_shop'"), "1\n");
    EXPECT_EQ(mysqlRoot("SELECT count(*) FROM mysql.user WHERE User='bob_shop_u'"), "0\n");
    EXPECT_EQ(mariaCount("alice_new_stg"), "0\n");
    EXPECT_EQ(runShell("ls /etc/nginx/sites-enabled | grep -c staging").output, "0\n");

    // A staging vhost is its customer's: bob cannot create a site for its domain, and alice's
    // delete never removes another customer's vhost or a vhost that is no staging vhost.
    ASSERT_EQ(post("/api/v1/staging/clone", cloneBody()).status, 200);
    HttpResponse site = createSite(siteBody("bob", "stg.alice.test"));
    EXPECT_EQ(site.status, 409) << site.body;
    for (const char* path :
         {"/etc/nginx/sites-enabled/bob-bob.test.conf",
          "/etc/nginx/sites-enabled/alice-alice.test.conf", "/etc/nginx/conf.d/x-staging.conf"}) {
        const bool was = exists(path);
        HttpResponse r = post("/api/v1/staging/delete",
                              Json{{"username", "alice"},
                                   {"staging_path", "/var/www/customers/alice/staging-none"},
                                   {"nginx_config_path", path}});
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(exists(path), was) << path;
    }
    EXPECT_TRUE(exists(vhost));
}

// A link at the copy's .env into another customer's tree is left alone: bob's file keeps its
// text.
TEST_F(SiteStaging, EnvLinkIntoAnotherHomeIsNotRewritten) {
    shell("echo 'APP_URL=https://alice.test' >/var/www/customers/bob/public_html/.env && rm -f " +
          std::string(prod) + "/.env && ln -s /var/www/customers/bob/public_html/.env " + prod +
          "/.env && chown -h alice:alice " + prod + "/.env");
    HttpResponse r = post("/api/v1/staging/clone", cloneBody());
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(fileText("/var/www/customers/bob/public_html/.env"), "APP_URL=https://alice.test\n");
    shell(std::string("rm -f ") + prod + "/.env");
}

// A push snapshots production (files and dumps) first, then copies the files (production's
// .env, wp-config.php and configuration.php kept at any depth) and the databases; the
// PostgreSQL production role keeps its tables, and a database beyond the run's capture limit
// arrives whole. A snapshot that fails stops the push with production unchanged.
TEST_F(SiteStaging, PushSnapshotsThenOverwritesProduction) {
    ASSERT_EQ(post("/api/v1/staging/clone",
                   cloneBody(Json::array({mariaEntry("alice_shop", "alice_shop_stg"), pgEntry()})))
                  .status,
              200);
    shell(std::string("mkdir -p ") + prod + "/sub " + stage + "/sub && echo live-cfg >" + prod +
          "/sub/wp-config.php && echo live-conf >" + prod +
          "/configuration.php && echo only-live >" + prod + "/gone.html && echo staged >" + stage +
          "/page.html && echo stg-cfg >" + stage + "/sub/wp-config.php && chown -R alice:alice " +
          prod + " " + stage);
    exec::RunResult grow = mysqlAs("alice_shop_stg_u", "st'pw\\$1", "alice_shop_stg",
                                   "CREATE TABLE big (b LONGTEXT); INSERT INTO big SELECT "
                                   "REPEAT('x', 1000000) FROM seq_1_to_20; UPDATE items SET "
                                   "name='staged-row'");
    ASSERT_TRUE(grow.ok()) << grow.err;
    ASSERT_TRUE(
        psqlAs("alice_pg_stg_u", "pg pw", "alice_pg_stg", "UPDATE items SET name='staged-pg'")
            .ok());

    Json body{{"username", "alice"},
              {"staging_path", stage},
              {"prod_doc_root", prod},
              {"include_db", true},
              {"databases", Json::array({mariaEntry("alice_shop", "alice_shop_stg"), pgEntry(),
                                         mariaEntry("no_such_db", "alice_shop_stg")})}};
    HttpResponse failed = post("/api/v1/staging/push-to-live", body);
    EXPECT_EQ(failed.status, 500) << failed.body;
    EXPECT_EQ(fileText(std::string(prod) + "/page.html"), "live-page\n");
    EXPECT_EQ(mysqlRoot("SELECT name FROM alice_shop.items"), "live-row\n");

    body["databases"].erase(2);
    HttpResponse r = post("/api/v1/staging/push-to-live", body);
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string snapshot = r.json()["data"]["snapshot_dir"];
    EXPECT_THAT(snapshot, ::testing::StartsWith(std::string(home) + "/.tamrel-prepush/"));
    EXPECT_EQ(modeOf(snapshot) & 07777, 0700u);
    EXPECT_EQ(ownerOf(snapshot), 0u);
    EXPECT_EQ(fileText(snapshot + "/files/page.html"), "live-page\n");
    EXPECT_THAT(fileText(snapshot + "/alice_shop.sql"), HasSubstr("live-row"));
    EXPECT_THAT(fileText(snapshot + "/alice_pg.pgsql"), HasSubstr("live-pg-row"));
    EXPECT_EQ(modeOf(snapshot + "/alice_shop.sql") & 07777, 0600u);

    EXPECT_EQ(fileText(std::string(prod) + "/page.html"), "staged\n");
    EXPECT_EQ(fileText(std::string(prod) + "/sub/wp-config.php"), "live-cfg\n");
    EXPECT_EQ(fileText(std::string(prod) + "/configuration.php"), "live-conf\n");
    EXPECT_EQ(fileText(std::string(prod) + "/.env"), envText);
    EXPECT_FALSE(exists(std::string(prod) + "/gone.html"));
    EXPECT_EQ(mysqlRoot("SELECT name FROM alice_shop.items"), "staged-row\n");
    EXPECT_EQ(mysqlRoot("SELECT count(*), sum(length(b)) FROM alice_shop.big"), "20\t20000000\n");
    EXPECT_EQ(psqlSuperuser("SELECT tableowner FROM pg_tables WHERE tablename='items'", "alice_pg"),
              "alice_pg_u\n");
    exec::RunResult pg = psqlAs("alice_pg_u", "pw", "alice_pg", "SELECT name FROM items");
    EXPECT_EQ(pg.out, "staged-pg\n") << pg.err;
    shell(std::string("rm -rf ") + prod + "/sub " + prod + "/configuration.php");
    dropStaging();
}

// The customer moves things into the snapshot's place: its own folder, swapped in for root's
// while the agent opens root's (held there by fanotify), holding links to nginx's configuration
// under every name the snapshot may take; or the root-owned logs link of its home. Each push
// stops before production is touched, root's copy stays in root's own folder, and what the links
// lead to is unchanged. Once the customer's things are gone, a push goes through again.
TEST_F(SiteStaging, ASnapshotPlaceTheCustomerSwapsStopsThePush) {
    const std::string folder = std::string(home) + "/.tamrel-prepush";
    const std::string away = std::string(home) + "/.away";
    const std::string logs = std::string(home) + "/logs";
    ASSERT_TRUE(std::filesystem::is_symlink(logs));
    shell("rm -rf " + folder + " && runuser -u alice -- sh -c 'mkdir " + home + "/evil && cd " +
          home +
          "/evil && ln -s /etc/nginx/conf.d files && now=$(date +%s) && for s in $(seq -5 600); "
          "do ln -s /etc/nginx/conf.d $((now + s)); done'");
    const auto before = hostState({"/etc/nginx/conf.d", prod});
    const Json pushBody{{"username", "alice"}, {"staging_path", stage}, {"prod_doc_root", prod}};
    ASSERT_EQ(post("/api/v1/staging/clone", cloneBody()).status, 200);
    shell("echo staged >" + std::string(stage) + "/page.html");
    auto expectStopped = [&](const HttpResponse& r) {
        EXPECT_EQ(r.status, 500) << r.body;
        EXPECT_EQ(r.json()["message"], "Pre-Push-Snapshot fehlgeschlagen — Produktion unverändert");
        EXPECT_EQ(hostState({"/etc/nginx/conf.d", prod}), before);
        EXPECT_EQ(runShell("find /var/log/tamrel-sites/alice -name page.html").output, "");
    };
    {
        bool swapped = false;
        OpenGate gate(
            home,
            [&](const std::string& name) {
                if (name != ".tamrel-prepush" || swapped) return;
                swapped = true;
                shell("runuser -u alice -- sh -c 'mv -T " + folder + " " + away + " && mv -T " +
                      home + "/evil " + folder + "'");
            },
            true);
        expectStopped(post("/api/v1/staging/push-to-live", pushBody));
        EXPECT_TRUE(swapped);
    }
    EXPECT_EQ(runShell("stat -c '%U %a' " + away).output, "root 700\n");
    EXPECT_EQ(runShell("find " + away + " -mindepth 1 -maxdepth 1 -printf '%u %m\\n'").output,
              "root 700\n");
    EXPECT_EQ(runShell("cat " + away + "/*/files/page.html").output, "live-page\n");

    shell("rm -rf " + folder + " " + away + " && runuser -u alice -- mv -T " + logs + " " + folder);
    expectStopped(post("/api/v1/staging/push-to-live", pushBody));
    shell("runuser -u alice -- mv -T " + folder + " " + logs);

    HttpResponse pushed = post("/api/v1/staging/push-to-live", pushBody);
    ASSERT_EQ(pushed.status, 200) << pushed.body;
    EXPECT_EQ(fileText(std::string(prod) + "/page.html"), "staged\n");
    EXPECT_EQ(runShell("stat -c '%U %a' " + folder).output, "root 700\n");
    ASSERT_EQ(
        post("/api/v1/staging/delete",
             Json{{"username", "alice"}, {"staging_path", stage}, {"nginx_config_path", vhost}})
            .status,
        200);
}

// While a copy of alice's site is under way, every other staging request of alice and her site
// routes answer 409 at once and change nothing; the copy then ends as if alone, and alice's
// next request goes through. The copy is held inside its rsync, which a wrapper ahead of the
// real one keeps waiting while /tmp/hold-rsync exists.
TEST_F(SiteStaging, RequestsOnACustomerBusyWithStagingAnswerConflict) {
    const char* holdingRsync = "/usr/local/bin/rsync";
    std::ofstream(holdingRsync) << R"(#!/bin/sh
[ -e /tmp/hold-rsync ] && { : >/tmp/rsync-held; while [ -e /tmp/hold-rsync ]; do sleep 0.05; done; }
exec /usr/bin/rsync "$@"
)";
    shell(std::string("chmod 755 ") + holdingRsync +
          " && : >/tmp/hold-rsync && rm -f /tmp/rsync-held");
    std::future<HttpResponse> clone;
    // Whatever fails below, the held copy is let go (before the future waits for it) and the
    // wrapper goes.
    struct Release {
        ~Release() { (void)runShell("rm -f /tmp/hold-rsync /usr/local/bin/rsync"); }
    } release;
    ASSERT_EQ(runShell("command -v rsync").output, "/usr/local/bin/rsync\n");
    clone =
        std::async(std::launch::async, [] { return post("/api/v1/staging/clone", cloneBody()); });
    ASSERT_TRUE(wait::until(120s, [] { return exists("/tmp/rsync-held"); }));

    const Json deleteBody{
        {"username", "alice"}, {"staging_path", stage}, {"nginx_config_path", vhost}};
    const Json pushBody{{"username", "alice"}, {"staging_path", stage}, {"prod_doc_root", prod}};
    struct Busy {
        const char* path;
        Json body;
    };
    const Busy busy[] = {{"/api/v1/staging/delete", deleteBody},
                         {"/api/v1/staging/push-to-live", pushBody},
                         {"/api/v1/staging/clone", cloneBody()},
                         {"/api/v1/sites/alice/disable", Json::object()}};
    for (const Busy& b : busy) {
        HttpResponse r = post(b.path, b.body);
        EXPECT_EQ(r.status, 409) << b.path << ": " << r.body;
        EXPECT_EQ(r.json()["error"], "another request is changing customer alice") << b.path;
    }
    EXPECT_TRUE(exists(stage));
    EXPECT_EQ(fileText(std::string(prod) + "/page.html"), "live-page\n");

    shell("rm -f /tmp/hold-rsync");
    HttpResponse done = clone.get();
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(fileText(std::string(stage) + "/page.html"), "live-page\n");
    EXPECT_TRUE(exists(vhost));
    EXPECT_EQ(post("/api/v1/staging/delete", deleteBody).status, 200);
    EXPECT_FALSE(exists(stage));
}

}  // namespace
}  // namespace tamrel::test
