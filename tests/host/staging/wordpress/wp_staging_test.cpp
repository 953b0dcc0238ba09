// WordPress staging through the running agent on real nginx, php8.2-fpm and MariaDB, with a
// wp-cli stand-in that really exports and imports the fixture installation's database with the
// credentials of its wp-config.php.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_paths.hpp"
#include "support/database_servers.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/site_pages.hpp"
#include "support/site_suite.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// The live installation and its copy are sibling directories under carol's home. The copy must not
// sit below public_html: CloneRefusals expects a target inside the live tree to be refused.
constexpr const char* live = "/var/www/customers/carol/public_html";
constexpr const char* copyDir = "/var/www/customers/carol/staging-blog";
// The file name carries the copy's host with dots turned into dashes, stg.carol.test becoming
// stg-carol-test. The test compares it with the path the clone reply reports and passes it back on
// delete.
constexpr const char* vhost = "/etc/nginx/sites-enabled/carol-staging-stg-carol-test.conf";

// Only the database name varies, so tests can compare a whole wp-config.php with this text and
// notice any other changed byte. The text ends in a newline, which puts the EOF of the heredocs
// below on a line of its own.
std::string wpConfig(const std::string& db) {
    return "<?php\ndefine( 'DB_NAME', '" + db +
           "' );\ndefine( 'DB_USER', 'carol_wpu' );\ndefine( 'DB_PASSWORD', 'wp pw' );\n";
}

// Servers, sites and database are set up once and shared by the tests, so what one test changes
// stays for the next. CloneRefusals needs only the sites of carol and dave, not the original rows
// or pages.
class WPStaging : public SiteSuite {
  protected:
    static void SetUpTestSuite() {
        startMariaDB();
        shell(
            "mkdir -p /run/systemd/system /var/tmp/wp-stg && chmod 1777 /var/tmp/wp-stg && "
            "mkdir -p /usr/local/bin && cp " +
            std::string(sourceDirPath) +
            "/tests/host/staging/wp_staging_fake.php /usr/local/bin/wp && chmod 755 "
            "/usr/local/bin/wp");
        startWebServer();
        startAgent();
        mustCreateSite(siteBody("carol", "carol.test"));
        mustCreateSite(siteBody("dave", "dave.test"));
        // The user and password must match those in wpConfig(). The grant covers carol_wp alone,
        // which the unreadable-database step of the push test depends on.
        mysqlRoot(
            "CREATE DATABASE carol_wp; CREATE TABLE carol_wp.wp_options (option_name "
            "VARCHAR(64), option_value TEXT); INSERT INTO carol_wp.wp_options VALUES "
            "('siteurl', 'https://carol.test'), ('blogname', 'live'); CREATE USER "
            "carol_wpu@localhost IDENTIFIED BY 'wp pw'; GRANT ALL ON carol_wp.* TO "
            "carol_wpu@localhost;");
        // This has to follow the creation of carol's site, since it writes into her document root.
        // The quoted 'EOF' keeps the shell from expanding anything in the PHP text, and the chown
        // comes last so that it covers both new files.
        shell("cat >" + std::string(live) + "/wp-config.php <<'EOF'\n" + wpConfig("carol_wp") +
              "EOF\necho live-page >" + live + "/page.html && chown -R carol:carol " + live);
    }

    // Uses its own client with a limit of 900 seconds, as clone and push copy files and databases
    // before they answer. The status is not checked here; each caller does that.
    static HttpResponse post(const std::string& path, const Json& body) {
        HttpClient slow(agent->baseUrl(), agent->token(), std::chrono::seconds(900));
        return slow.post(path, body);
    }

    // Each call returns a fresh object, so a test can change its body without affecting later
    // requests. No staging_domain is given, so the copy's host comes from target_url.
    static Json cloneBody() {
        return Json{{"linux_username", "carol"},
                    {"document_root", live},
                    {"wp_path", "/"},
                    {"target_path", copyDir},
                    {"target_url", "https://stg.carol.test/"},
                    {"php_version", "8.2"}};
    }

    // The client's output keeps its final newline, hence expected values such as "live\n". Both
    // arguments go into the SQL unescaped, so pass plain names only.
    static std::string optionOf(const std::string& db, const std::string& name) {
        return mysqlRoot("SELECT option_value FROM " + db + ".wp_options WHERE option_name='" +
                         name + "'");
    }
};

// Clone, push and delete of one copy: the copy gets its own database with the live rows and
// wp-config.php pointing at it, wp-cli runs as the customer only, the push backs up the live
// database (root's, 0600), keeps the live wp-config.php and brings the staged rows and files
// live, and the delete drops the copy's own database only.
TEST_F(WPStaging, CloneThenPushThenDelete) {
    HttpResponse r = post("/api/v1/wordpress/clone", cloneBody());
    ASSERT_EQ(r.status, 200) << r.body;
    const Json data = r.json()["data"];
    const std::string db = data["staging_db_name"];
    EXPECT_THAT(db, MatchesRegex("staging_[0-9]{14}"));
    EXPECT_EQ(data["nginx_config_path"], vhost);
    EXPECT_EQ(data["staging_url"], "https://stg.carol.test/");
    EXPECT_EQ(fileText(std::string(copyDir) + "/wp-config.php"), wpConfig(db));
    EXPECT_EQ(optionOf(db, "blogname"), "live\n");
    // A dump left in carol's temporary directory would raise this count above 0.
    EXPECT_EQ(runShell("ls /tmp/carol | grep -c sql").output, "0\n");
    const std::string carolUid = std::to_string(ownerOf("/var/www/customers/carol"));
    // grep -v prints the calls that do not end in carol's uid, so empty output is the pass. The
    // closing brace in the pattern keeps a uid such as 1001 from also matching 10010.
    EXPECT_EQ(runShell("grep -v '\"uid\":" + carolUid + "}' /var/tmp/wp-stg/calls.jsonl").output,
              "")
        << "wp-cli ran as another user";
    EXPECT_EQ(runShell("nginx -t 2>&1").status, 0);

    // A second clone never shares the first one's database.
    HttpResponse second = post("/api/v1/wordpress/clone", [] {
        Json b = cloneBody();
        b["target_path"] = "/var/www/customers/carol/staging-two";
        // staging_domain takes precedence over the host in target_url, which still names
        // stg.carol.test here.
        b["staging_domain"] = "two.carol.test";
        return b;
    }());
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_NE(second.json()["data"]["staging_db_name"], db);

    // From here the two databases differ, so the value read after the push shows which way the
    // rows went.
    mysqlRoot("UPDATE " + db +
              ".wp_options SET option_value='staged' WHERE option_name='blogname'");
    // gone.html exists only in the live tree, so it shows whether the push also deletes files the
    // copy lacks.
    shell(std::string("echo staged-page >") + copyDir + "/page.html && echo only-live >" + live +
          "/gone.html && chown -R carol:carol " + copyDir + " " + live);
    Json push{{"linux_username", "carol"},
              {"document_root", live},
              {"wp_path", "/"},
              {"production_url", "https://carol.test"},
              {"staging_path", copyDir},
              {"staging_url", "https://stg.carol.test"},
              {"production_db", "carol_wp"},
              {"staging_db", db},
              {"sync_files", true},
              {"sync_db", true}};
    // The live wp-config.php names carol_wp, so any other production_db must be refused. This runs
    // before the real push, while the live rows are still untouched.
    Json wrongDB = push;
    wrongDB["production_db"] = "dave_wp";
    HttpResponse refused = post("/api/v1/wordpress/push-to-live", wrongDB);
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.json()["error"], "invalid db_name");

    HttpResponse pushed = post("/api/v1/wordpress/push-to-live", push);
    ASSERT_EQ(pushed.status, 200) << pushed.body;
    const std::string backup = pushed.json()["data"]["backup_path"];
    EXPECT_THAT(backup, MatchesRegex("/tmp/wp_prod_backup_[0-9]{14}\\.sql"));
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so the mode must
    // be exactly 0600.
    EXPECT_EQ(modeOf(backup) & 07777, 0600u);
    EXPECT_EQ(ownerOf(backup), 0u);
    // Finding the old value proves the backup was taken before the staged rows were imported.
    EXPECT_THAT(fileText(backup), HasSubstr("'live'"));
    EXPECT_EQ(optionOf("carol_wp", "blogname"), "staged\n");
    EXPECT_EQ(fileText(std::string(live) + "/page.html"), "staged-page\n");
    EXPECT_EQ(fileText(std::string(live) + "/wp-config.php"), wpConfig("carol_wp"));
    EXPECT_FALSE(exists(std::string(live) + "/gone.html"));
    const std::string calls = fileText("/var/tmp/wp-stg/calls.jsonl");
    EXPECT_THAT(calls, HasSubstr(R"("maintenance-mode","activate"])"));
    EXPECT_THAT(calls, HasSubstr(R"("maintenance-mode","deactivate"])"));

    // A push whose staging database cannot be read leaves maintenance mode off again.
    mysqlRoot("CREATE DATABASE staging_nogrant");
    // The copy's configuration and the request must name the same database, so both change.
    // carol_wpu has no grant on staging_nogrant, which makes the export fail.
    shell("cat >" + std::string(copyDir) + "/wp-config.php <<'EOF'\n" +
          wpConfig("staging_nogrant") + "EOF");
    Json unreadable = push;
    unreadable["staging_db"] = "staging_nogrant";
    HttpResponse failed = post("/api/v1/wordpress/push-to-live", unreadable);
    EXPECT_EQ(failed.status, 500) << failed.body;
    EXPECT_EQ(failed.json()["message"], "Staging-DB Export fehlgeschlagen");
    const std::string after = fileText("/var/tmp/wp-stg/calls.jsonl");
    // Takes only the last log line, because the earlier successful push also logged a deactivate.
    // Starting at size - 2 skips the final newline: in "a\nb\n" the search starts at index 2,
    // finds the newline at 1 and leaves "\nb\n".
    EXPECT_THAT(after.substr(after.rfind("\n", after.size() - 2)),
                HasSubstr(R"("maintenance-mode","deactivate"])"));
    // Points the copy back at its own database; otherwise the delete below would refuse db as a
    // name the copy does not use.
    shell("cat >" + std::string(copyDir) + "/wp-config.php <<'EOF'\n" + wpConfig(db) + "EOF");

    // Delete: another customer's vhost and a name the copy does not use are refused; the
    // copy's own database goes with its directory.
    Json del{{"linux_username", "carol"},
             {"staging_path", copyDir},
             {"staging_db_name", db},
             {"nginx_config_path", "/etc/nginx/sites-enabled/dave-dave.test.conf"}};
    HttpResponse badVhost = post("/api/v1/wordpress/delete-staging", del);
    EXPECT_EQ(badVhost.status, 400) << badVhost.body;
    EXPECT_TRUE(exists("/etc/nginx/sites-enabled/dave-dave.test.conf"));
    del["nginx_config_path"] = vhost;
    // The first name lacks the staging_ prefix, the second has it but contains a semicolon, and
    // the third is well formed but is not the database in the copy's wp-config.php.
    for (const char* name : {"production", "staging_x;y", "staging_other"}) {
        del["staging_db_name"] = name;
        HttpResponse bad = post("/api/v1/wordpress/delete-staging", del);
        EXPECT_EQ(bad.status, 400) << name << bad.body;
        EXPECT_EQ(bad.json()["error"], "invalid staging db name") << name;
    }
    EXPECT_FALSE(exists(vhost));
    del["staging_db_name"] = db;
    HttpResponse removed = post("/api/v1/wordpress/delete-staging", del);
    ASSERT_EQ(removed.status, 200) << removed.body;
    EXPECT_FALSE(exists(copyDir));
    EXPECT_EQ(mysqlRoot("SELECT count(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='" +
                        db + "'"),
              "0\n");
    // The live database outlives the delete and still holds the pushed value.
    EXPECT_EQ(optionOf("carol_wp", "blogname"), "staged\n");
}

// Refused before anything is made: paths outside the own staging tree or holding the live
// installation, a bad PHP branch, another customer's domain.
TEST_F(WPStaging, CloneRefusals) {
    // change holds just the keys that differ from cloneBody(), and error needs to be only a part
    // of the reply's error text.
    struct Case {
        const char* what;
        Json change;
        int status;
        const char* error;
    };
    // The dot-dot path starts inside a staging directory but resolves to the live installation. A
    // domain that is already served gives 409, while malformed or misplaced input gives 400.
    const Case cases[] = {
        {"other home",
         {{"target_path", "/var/www/customers/dave/staging"}},
         400,
         "invalid target path"},
        {"dot dot",
         {{"target_path", "/var/www/customers/carol/staging/../public_html"}},
         400,
         "invalid target path"},
        {"inside live",
         {{"target_path", std::string(live) + "/staging"}},
         400,
         "invalid target path"},
        {"bad php", {{"php_version", "8"}}, 400, "invalid php_version"},
        {"dave's domain",
         {{"staging_domain", "dave.test"}},
         409,
         "domain dave.test is already served by the site of customer dave"},
    };
    for (const Case& c : cases) {
        Json body = cloneBody();
        // Replaces keys that exist, such as target_path, and adds those that do not, such as
        // staging_domain. The body is rebuilt each round, so every case breaks one rule only.
        body.update(c.change);
        HttpResponse r = post("/api/v1/wordpress/clone", body);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr(c.error)) << c.what;
    }
    // A refusal must not leave a directory behind. The dot-dot case has no such check, since its
    // path resolves to the live directory, which exists anyway.
    EXPECT_FALSE(exists("/var/www/customers/dave/staging"));
    EXPECT_FALSE(exists(std::string(live) + "/staging"));
}

}  // namespace
}  // namespace tamrel::test
