// Joomla staging through the running agent on real nginx, php8.2-fpm and MariaDB, with a fixture
// installation whose configuration.php names a real database and account.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/joomla/joomla_fake.hpp"
#include "support/database_servers.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"
#include "support/site_pages.hpp"
#include "support/site_suite.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Erin's live document root, which is also where the Joomla tree sits. The copy goes beside it
// under the same home, so neither directory holds the other and removing the copy cannot take live
// files with it.
constexpr const char* live = "/var/www/customers/erin/public_html";
constexpr const char* copyDir = "/var/www/customers/erin/staging";

// The site, database and Joomla tree are made once for the suite and there is no per-test reset.
// Each test therefore has to leave the live configuration.php as it found it and copyDir gone, or
// the other test starts from a changed site.
class JoomlaStaging : public SiteSuite {
  protected:
    static void SetUpTestSuite() {
        startMariaDB();
        shell("mkdir -p /run/systemd/system");
        resetJoomlaFake();
        startWebServer();
        startAgent();
        mustCreateSite(siteBody("erin", "erin.test"));
        // The account's rights end at erin_j, so it has none on a staging database made later. The
        // blank in the password makes any step that passes it on unquoted fail.
        mysqlRoot(
            "CREATE DATABASE erin_j; CREATE USER erin_ju@localhost IDENTIFIED BY 'j pw'; "
            "GRANT ALL ON erin_j.* TO erin_ju@localhost;");
        // Each table gets one row whose JSON text holds the live URL, so a push has something to
        // replace in all three.
        for (const char* table : {"j_extensions", "j_menu", "j_modules"}) {
            mysqlRoot(std::string("CREATE TABLE erin_j.") + table +
                      " (params TEXT); INSERT INTO erin_j." + table +
                      " VALUES ('{\"link\":\"https://erin.test/a\"}')");
        }
        makeJoomlaTree("erin", live, "erin_j", "erin_ju", "j pw");
        // A quoted offline flag and an empty $live_site, as a site set up in the back end has.
        shell(std::string("sed -i \"s|public \\$offline = false;|public \\$offline = '0';|; "
                          "s|public \\$live_site = '[^']*';|public \\$live_site = '';|\" ") +
              live + "/configuration.php");
    }

    // Clone and push copy files and databases within a single request, so each call gets its own
    // client with a 900 second timeout.
    static HttpResponse post(const std::string& path, const Json& body) {
        HttpClient slow(agent->baseUrl(), agent->token(), std::chrono::seconds(900));
        return slow.post(path, body);
    }
};

// Clone, push and delete of one copy: the copy's configuration.php names its own database and
// URL, the push takes the live site offline and back, backs the live database up (root's, 0600),
// brings the staged rows live with the URLs of the three tables replaced, and keeps the live
// configuration.php; the delete drops the copy's own database.
TEST_F(JoomlaStaging, CloneThenPushThenDelete) {
    // The baseline for two later checks: neither the clone nor the push may change this file.
    const std::string liveConfig = fileText(std::string(live) + "/configuration.php");
    HttpResponse r = post("/api/v1/joomla/clone", Json{{"linux_username", "erin"},
                                                       {"document_root", live},
                                                       {"joomla_path", "/"},
                                                       {"target_path", copyDir},
                                                       {"target_url", "https://stg.erin.test/"},
                                                       {"php_version", "8.2"}});
    ASSERT_EQ(r.status, 200) << r.body;
    // The name ends in 14 digits the test cannot know beforehand, so every later query and request
    // uses the one from the answer.
    const std::string db = r.json()["data"]["staging_db_name"];
    EXPECT_THAT(db, MatchesRegex("staging_[0-9]{14}"));
    // The file name joins the user, "staging" and the target host with its dots turned to hyphens:
    // stg.erin.test gives stg-erin-test.
    EXPECT_EQ(r.json()["data"]["nginx_config_path"],
              "/etc/nginx/sites-enabled/erin-staging-stg-erin-test.conf");
    const std::string copyConfig = fileText(std::string(copyDir) + "/configuration.php");
    EXPECT_THAT(copyConfig, HasSubstr("public $db = '" + db + "';"));
    // The request gave the URL with a trailing slash; the copy's configuration holds it without
    // one.
    EXPECT_THAT(copyConfig, HasSubstr("public $live_site = 'https://stg.erin.test';"));
    EXPECT_EQ(fileText(std::string(live) + "/configuration.php"), liveConfig);
    EXPECT_EQ(mysqlRoot("SELECT count(*) FROM " + db + ".j_menu"), "1\n");
    EXPECT_EQ(ownerOf(std::string(copyDir) + "/configuration.php"),
              ownerOf("/var/www/customers/erin"));

    mysqlRoot("UPDATE " + db + ".j_menu SET params='{\"link\":\"https://stg.erin.test/b\"}'");
    Json push{{"linux_username", "erin"},  {"document_root", live},
              {"joomla_path", "/"},        {"production_url", "https://erin.test"},
              {"staging_path", copyDir},   {"staging_url", "https://stg.erin.test"},
              {"production_db", "erin_j"}, {"staging_db", db},
              {"sync_files", true},        {"sync_db", true}};
    // Naming the live database as the staging one must be refused. This goes first, so the real
    // push below also shows that the refusal left the staged row usable.
    Json wrong = push;
    wrong["staging_db"] = "erin_j";
    EXPECT_EQ(post("/api/v1/joomla/push-to-live", wrong).status, 400);
    HttpResponse pushed = post("/api/v1/joomla/push-to-live", push);
    ASSERT_EQ(pushed.status, 200) << pushed.body;
    const std::string backup = pushed.json()["data"]["backup_path"];
    EXPECT_THAT(backup, MatchesRegex("/tmp/joomla_prod_backup_[0-9]{14}\\.sql"));
    // The mask keeps setuid, setgid and sticky along with the permission bits, so 0600 rules those
    // out too.
    EXPECT_EQ(modeOf(backup) & 07777, 0600u);
    EXPECT_EQ(mysqlRoot("SELECT params FROM erin_j.j_menu"),
              "{\"link\":\"https://erin.test/b\"}\n");
    // This holds although sync_files is on. With the copy's file in its place, the live site would
    // use the staging database, which the delete below drops.
    EXPECT_EQ(fileText(std::string(live) + "/configuration.php"), liveConfig);

    HttpResponse removed = post(
        "/api/v1/joomla/delete-staging",
        Json{{"linux_username", "erin"},
             {"staging_path", copyDir},
             {"staging_db_name", db},
             {"nginx_config_path", "/etc/nginx/sites-enabled/erin-staging-stg-erin-test.conf"}});
    ASSERT_EQ(removed.status, 200) << removed.body;
    EXPECT_FALSE(exists(copyDir));
    // Counting in information_schema answers 0 for a missing database, where a query on the
    // database itself would fail.
    EXPECT_EQ(mysqlRoot("SELECT count(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME='" +
                        db + "'"),
              "0\n");
}

// A copy's configuration.php that is a link into another customer's tree is never rewritten.
TEST_F(JoomlaStaging, ConfigurationLinkIsNotFollowed) {
    // Mode 644 lets every account read the target, so the clone cannot fail merely because the
    // file is unreadable.
    shell("mkdir -p /var/www/customers/erin/public_html/sub && cp " + std::string(live) +
          "/configuration.php /var/tmp/foreign.php && chmod 644 /var/tmp/foreign.php");
    const std::string foreign = fileText("/var/tmp/foreign.php");
    // The real file is set aside and the link put in the live tree, where the clone meets it as
    // part of its source.
    shell(std::string("mv ") + live +
          "/configuration.php /var/tmp/live-config.php && ln -s "
          "/var/tmp/foreign.php " +
          live + "/configuration.php");
    HttpResponse r = post("/api/v1/joomla/clone", Json{{"linux_username", "erin"},
                                                       {"document_root", live},
                                                       {"joomla_path", "/"},
                                                       {"target_path", copyDir},
                                                       {"target_url", "https://stg.erin.test/"},
                                                       {"php_version", "8.2"}});
    // The status alone would not show whether the target was written before the failure, so its
    // text is compared as well. Both checks are non-fatal, so the clean-up below still runs when
    // one fails.
    EXPECT_EQ(r.status, 500) << r.body;
    EXPECT_EQ(fileText("/var/tmp/foreign.php"), foreign);
    // The link is removed before the real file moves back, and whatever the failed clone left in
    // copyDir goes too.
    shell(std::string("rm -f ") + live + "/configuration.php && mv /var/tmp/live-config.php " +
          live + "/configuration.php && rm -rf " + copyDir);
}

}  // namespace
}  // namespace tamrel::test
