// Install, details and uninstall through the API against real nginx, with wp-cli the sandbox's
// fake: wp-cli runs as the customer, passwords only on its standard input, a sub-path's drop-in
// is tested by nginx and taken back when refused, and uninstall removes only what it owns.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/host/user_account.hpp"
#include "host/wordpress/wp_fake.hpp"
#include "support/files.hpp"
#include "support/site_pages.hpp"
#include "support/site_suite.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string aliceRoot = "/var/www/customers/alice/public_html";

Json where(const std::string& user, const std::string& wpPath) {
    return Json{{"linux_username", user},
                {"document_root", "/var/www/customers/" + user + "/public_html"},
                {"wp_path", wpPath}};
}

Json installBody(const std::string& wpPath) {
    Json body = where("alice", wpPath);
    body.update(Json{{"db_name", "alice_wp"},
                     {"db_user", "alice_wp"},
                     {"db_password", "db-pass-Secret1"},
                     {"site_url", "https://alice.test/blog"},
                     {"site_title", "Alice"},
                     {"admin_user", "admin"},
                     {"admin_email", "admin@alice.test"},
                     {"admin_pass", "admin-pass-Secret2"}});
    return body;
}

class WPRoutesTest : public SiteSuite {
  protected:
    static void SetUpTestSuite() {
        startWebServer();
        startAgent();
        mustCreateSite(siteBody("alice", "alice.test"));
        mustCreateSite(siteBody("bob", "bob.test"));
    }
    void SetUp() override { resetWPFake(); }
    static HttpResponse deleteWP(const Json& body) {
        return client->send({.method = "DELETE", .path = "/api/v1/wordpress", .json = body});
    }
};

TEST_F(WPRoutesTest, InstallIntoASubPathRunsAsTheCustomerAndWritesATestedDropin) {
    answerWP(Json::array({{{"match", {"core", "version"}}, {"stdout", "6.4.3\n"}}}));
    size_t systemctlBefore = systemctlCalls().size();
    HttpResponse r = client->post("/api/v1/wordpress", installBody("/blog"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"], Json({{"wp_version", "6.4.3"}}));
    EXPECT_EQ(r.json()["message"], "WordPress erfolgreich installiert");

    auto account = host::lookupUserAccount("alice");
    ASSERT_TRUE(account);
    auto calls = wpCalls();
    ASSERT_EQ(calls.size(), 4u);
    const std::string dir = aliceRoot + "/blog";
    EXPECT_EQ(calls[1]["argv"],
              Json({"--path=" + dir, "config", "create", "--dbname=alice_wp", "--dbuser=alice_wp",
                    "--dbhost=localhost", "--locale=en_US", "--skip-check", "--prompt=dbpass"}));
    EXPECT_EQ(calls[1]["stdin"], "db-pass-Secret1\n");
    EXPECT_EQ(calls[2]["stdin"], "admin-pass-Secret2\n");
    for (const Json& call : calls) {
        EXPECT_EQ(call["uid"], account->uid);
        EXPECT_EQ(call["cwd"], dir);
        EXPECT_THAT(call["argv"].dump(), Not(HasSubstr("Secret")));
        EXPECT_THAT(call["argv"].dump(), Not(HasSubstr("--allow-root")));
    }
    EXPECT_THAT(agent->output(), Not(HasSubstr("Secret")));
    EXPECT_EQ(ownerOf(dir), account->uid);

    EXPECT_EQ(fileText("/etc/nginx/wordpress.d/alice/blog.conf"),
              "# WordPress sub-path: /blog (managed by tamrel-sitedesk — do not edit manually)\n"
              "location /blog {\n"
              "    try_files $uri $uri/ /blog/index.php?$query_string;\n"
              "}\n"
              "\n"
              "# Block PHP execution in WP upload directory under this sub-path.\n"
              "location ~* /blog/wp-content/uploads/.*\\.php$ {\n"
              "    deny all;\n"
              "}\n");
    EXPECT_THAT(callsSince(systemctlBefore), testing::Contains("reload nginx"));
    EXPECT_EQ(runShell("nginx -t").status, 0);

    // "/blog/" has a drop-in of its own with the same location, which nginx refuses: it is taken
    // back, the install still succeeds, and nginx still tests clean.
    HttpResponse again = client->post("/api/v1/wordpress", installBody("/blog/"));
    ASSERT_EQ(again.status, 200) << again.body;
    EXPECT_FALSE(std::filesystem::exists("/etc/nginx/wordpress.d/alice/blog_.conf"));
    EXPECT_TRUE(agent->waitForLog("webserver reload after wordpress sub-path config failed"));
    EXPECT_EQ(runShell("nginx -t").status, 0);
}

TEST_F(WPRoutesTest, BadPathsAndForeignAccountsRunNothing) {
    HttpResponse r = client->post("/api/v1/wordpress/details", where("alice", "/../x"));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "invalid wp_path segment: \"..\"");
    EXPECT_EQ(r.json()["message"], "Ungültiger Pfad");

    HttpResponse install = client->post("/api/v1/wordpress", Json{{"linux_username", "alice"}});
    EXPECT_EQ(install.status, 400);
    EXPECT_EQ(install.json()["message"], "Invalid request body");

    for (const char* user : {"root", "daemon", "nobody"}) {
        HttpResponse foreign = client->post("/api/v1/wordpress/details", where(user, "/"));
        EXPECT_EQ(foreign.status, 403) << user << ": " << foreign.body;
    }
    EXPECT_TRUE(wpCalls().empty());
}

TEST_F(WPRoutesTest, DetailsDegradeQueryByQuery) {
    answerWP(Json::array(
        {{{"match", {"core", "version"}}, {"stdout", "6.4.3\n"}},
         {{"match", {"core", "check-update"}}, {"stdout", "Success: WordPress is at the latest"}},
         {{"match", {"option", "get", "siteurl"}}, {"stdout", "https://alice.test\n"}},
         {{"match", {"user", "list"}}, {"stdout", "user_login\nadmin\n"}},
         {{"match", {"plugin", "list"}},
          {"stdout",
           R"([{"name":"akismet","status":"active","version":"5.3","update":false},)"
           R"({"name":"hello","status":"inactive","version":"1.7","update":"available"}])"}},
         {{"match", {"theme", "list"}}, {"stderr", "Error: broken"}, {"exit", 1}}}));
    HttpResponse r = client->post("/api/v1/wordpress/details", where("alice", "/"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"], Json({{"wp_version", "6.4.3"},
                                      {"site_url", "https://alice.test"},
                                      {"site_title", ""},
                                      {"admin_user", "admin"},
                                      {"plugins", Json::array({{{"name", "akismet"},
                                                                {"status", "active"},
                                                                {"version", "5.3"},
                                                                {"update", "none"}},
                                                               {{"name", "hello"},
                                                                {"status", "inactive"},
                                                                {"version", "1.7"},
                                                                {"update", "available"}}})},
                                      {"themes", Json::array()},
                                      {"core_update", "unknown"}}));
    for (const Json& call : wpCalls()) {
        EXPECT_EQ(call["argv"][1], "--skip-plugins");
    }
}

TEST_F(WPRoutesTest, UninstallRemovesTheCoreOnlyAndNeverLeavesTheCustomersHome) {
    const std::string dir = aliceRoot + "/site";
    shell("mkdir -p " + dir + "/wp-content/uploads " + dir + "/wp-admin && touch " + dir +
          "/wp-config.php " + dir + "/index.php " + dir + "/.htaccess " + dir +
          "/wp-content/uploads/photo.jpg " + dir + "/keep.txt");
    // A link in alice's tree to bob's document root, which holds a WordPress of its own.
    shell(
        "touch /var/www/customers/bob/public_html/wp-config.php "
        "/var/www/customers/bob/public_html/index.php && ln -s "
        "/var/www/customers/bob/public_html " +
        aliceRoot + "/tobob");
    shell("mkdir -p /etc/nginx/wordpress.d/alice && touch /etc/nginx/wordpress.d/alice/site.conf");
    size_t systemctlBefore = systemctlCalls().size();

    HttpResponse r = deleteWP(where("alice", "/site"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "WordPress entfernt");
    for (const char* gone : {"wp-content", "wp-admin", "wp-config.php", "index.php", ".htaccess"}) {
        EXPECT_FALSE(std::filesystem::exists(dir + "/" + gone)) << gone;
    }
    EXPECT_TRUE(std::filesystem::exists(dir + "/keep.txt"));
    EXPECT_FALSE(std::filesystem::exists("/etc/nginx/wordpress.d/alice/site.conf"));
    EXPECT_THAT(callsSince(systemctlBefore), testing::Contains("reload nginx"));

    // Through the link: nothing of bob's goes, and with the drop-in already gone nothing reloads.
    systemctlBefore = systemctlCalls().size();
    HttpResponse link = deleteWP(where("alice", "/tobob"));
    EXPECT_EQ(link.status, 200) << link.body;
    EXPECT_TRUE(std::filesystem::exists("/var/www/customers/bob/public_html/wp-config.php"));
    EXPECT_TRUE(std::filesystem::exists("/var/www/customers/bob/public_html/index.php"));
    EXPECT_THAT(callsSince(systemctlBefore), Not(testing::Contains("reload nginx")));
}

TEST_F(WPRoutesTest, TheConsoleRunsAllowedCommandsAsTheCustomerAndAnswersFailuresAsExitCodes) {
    answerWP(
        Json::array({{{"match", {"plugin", "list"}}, {"stdout", "name\takismet\n"}},
                     {{"match", {"nosuch"}}, {"stderr", "Error: not a command"}, {"exit", 2}}}));
    auto run = [](const std::string& command) {
        Json body = where("alice", "/");
        body["command"] = command;
        return client->post("/api/v1/wordpress/wp-cli", body);
    };
    HttpResponse listed = run("plugin  list");
    ASSERT_EQ(listed.status, 200) << listed.body;
    EXPECT_EQ(listed.json()["data"], Json({{"output", "name\takismet"}, {"exit_code", 0}}));

    HttpResponse failed = run("nosuch --user_pass=console-Secret3");
    ASSERT_EQ(failed.status, 200) << failed.body;
    EXPECT_EQ(failed.json()["data"], Json({{"output", ""}, {"exit_code", 1}}));
    EXPECT_TRUE(agent->waitForLog("wp-cli failed"));
    EXPECT_THAT(agent->output(), Not(HasSubstr("console-Secret3")));

    HttpResponse blocked = run("--require=/tmp/x.php core version");
    EXPECT_EQ(blocked.status, 403);
    EXPECT_EQ(blocked.json()["error"], "blocked command: --require");
    EXPECT_EQ(wpCalls().size(), 2u);
}

}  // namespace
}  // namespace tamrel::test
