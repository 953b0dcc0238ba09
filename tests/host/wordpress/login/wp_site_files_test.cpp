// The files the agent places into an installation through the API (one-time login, maintenance
// page, hide-login), with the sandbox's wp fake: they belong to whom they should, and a link the
// customer placed at any of their names never leads root's write or chown outside the home.
#include <filesystem>
#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/wordpress/wp_fake.hpp"
#include "startup/sites/wp_mu_plugins_owner.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

const std::string wpDir = "/var/www/customers/alice/public_html";
const std::string muPlugins = wpDir + "/wp-content/mu-plugins";
// Belongs to root and lies outside the home. Links at file names point to the canary file, links
// at directory names to its directory.
const std::string canaryDir = "/var/tmp/wp-canary";
const std::string canary = canaryDir + "/passwd";

// The bare body has a meaning of its own on two routes: without "enable" the maintenance switch is
// off, and without "slug" the hide-login route makes up an address.
Json where() {
    return Json{{"linux_username", "alice"}, {"document_root", wpDir}, {"wp_path", "/"}};
}

Json with(const Json& extra) {
    Json body = where();
    body.update(extra);
    return body;
}

// There is no WordPress here, only empty directories and the wp fake, because the tests judge the
// files the agent places and their owner and mode. The account and the agent last for the whole
// suite; the placed files are cleared before each test.
class WPSiteFilesTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        // install -d gives the owner only to the directories it is told by name, not to parents it
        // creates on the way, so the document root and wp-content are both listed.
        shell(
            "mkdir -p /var/www/customers && useradd -r -s /bin/sh -m -d "
            "/var/www/customers/alice alice && install -d -o alice -g alice " +
            wpDir + " " + wpDir + "/wp-content");
        startAgent();
    }
    void SetUp() override {
        resetWPFake();
        // Where an earlier test left a link at one of these names, rm takes away the link and not
        // what it points to. The canary is made anew with the text and mode expectCanaryUntouched
        // compares; the chmod makes its mode independent of the umask.
        shell("rm -rf " + muPlugins + " " + wpDir + "/wp-content/.vx_autologin " + wpDir +
              "/.tamrel-maintenance " + canaryDir + " && mkdir -p " + canaryDir + " && echo " +
              "'root:x:0:0' > " + canary + " && chmod 0644 " + canary);
    }
    // The canary and its directory as the test made them.
    static void expectCanaryUntouched() {
        EXPECT_EQ(fileText(canary), "root:x:0:0\n");
        EXPECT_EQ(ownerOf(canary), 0u);
        EXPECT_EQ(modeOf(canary), 0644u);
        EXPECT_EQ(ownerOf(canaryDir), 0u);
        // A write through a link to the directory would leave the canary itself alone and show
        // only as a second entry, so the entries are counted too.
        size_t entries = 0;
        for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(canaryDir)) ++entries;
        EXPECT_EQ(entries, 1u);
    }
};

TEST_F(WPSiteFilesTest, MaintenanceModeWritesThePluginAndMarkerForTheCustomer) {
    // WordPress core closes the site by itself while a .maintenance file lies in its root. The
    // route clears such a file both when switching on and when switching off, hence the second
    // touch further down.
    shell("runuser -u alice -- touch " + wpDir + "/.maintenance");
    HttpResponse on = client->post("/api/v1/wordpress/maintenance-mode", with({{"enable", true}}));
    ASSERT_EQ(on.status, 200) << on.body;
    EXPECT_EQ(on.json()["data"], Json({{"maintenance_mode", "enabled"}}));
    EXPECT_EQ(on.json()["message"], "Wartungsmodus enabled");
    EXPECT_FALSE(stdfs::exists(wpDir + "/.maintenance"));
    EXPECT_EQ(fileText(wpDir + "/.tamrel-maintenance"), "enabled\n");
    const std::string plugin = muPlugins + "/tamrel-maintenance.php";
    EXPECT_THAT(fileText(plugin), HasSubstr("Plugin Name: tamrel Maintenance"));
    // The agent runs as root, so without a change of owner these files would be root's and the
    // customer could not manage them. The same holds for the mu-plugins folder, which SetUp
    // removed and the route has just created.
    for (const std::string& file : {plugin, wpDir + "/.tamrel-maintenance"}) {
        EXPECT_EQ(ownerOf(file), uidOf("alice")) << file;
        EXPECT_EQ(modeOf(file), 0644u) << file;
    }
    EXPECT_EQ(modeOf(muPlugins), 0755u);
    EXPECT_EQ(ownerOf(muPlugins), uidOf("alice"));

    shell("runuser -u alice -- touch " + wpDir + "/.maintenance");
    // No "enable" in the body, which the route takes as off.
    HttpResponse off = client->post("/api/v1/wordpress/maintenance-mode", where());
    ASSERT_EQ(off.status, 200) << off.body;
    EXPECT_EQ(off.json()["message"], "Wartungsmodus disabled");
    EXPECT_FALSE(stdfs::exists(wpDir + "/.tamrel-maintenance"));
    EXPECT_FALSE(stdfs::exists(wpDir + "/.maintenance"));
    // Switching off removes the marker and leaves the plugin in place, so the plugin's presence
    // alone must not mean maintenance.
    EXPECT_TRUE(stdfs::exists(plugin));

    // Off on an installation never switched on leaves no plugin behind.
    shell("rm -rf " + muPlugins);
    // Switching off has to succeed with nothing there to remove, and must not create the folder on
    // the way.
    ASSERT_EQ(client->post("/api/v1/wordpress/maintenance-mode", where()).status, 200);
    EXPECT_FALSE(stdfs::exists(muPlugins));
}

TEST_F(WPSiteFilesTest, DebugModeSendsTheThreeConfigCallsAndAnswersTheRequestedState) {
    // Every config call fails with exit code 1. The route still answers 200 with the state that
    // was asked for, and still sends the second and third call after the first has failed.
    answerWP(
        Json::array({{{"match", {"config"}}, {"stderr", "Error: no wp-config.php"}, {"exit", 1}}}));
    HttpResponse r = client->post("/api/v1/wordpress/debug-mode", with({{"enable", true}}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"], Json({{"debug_mode", "enabled"}}));
    EXPECT_EQ(r.json()["message"], "Debug-Modus enabled");
    auto calls = wpCalls();
    ASSERT_EQ(calls.size(), 3u);
    const std::string path = "--path=" + wpDir;
    EXPECT_EQ(calls[0]["argv"], Json({path, "config", "set", "WP_DEBUG", "true", "--raw"}));
    EXPECT_EQ(calls[1]["argv"], Json({path, "config", "set", "WP_DEBUG_LOG", "true", "--raw"}));
    // Display is set to false even when debugging is switched on, so that messages go to the log
    // and not into the pages. --raw makes wp-cli write the value unquoted; as a quoted string
    // 'false' would count as true in PHP.
    EXPECT_EQ(calls[2]["argv"],
              Json({path, "config", "set", "WP_DEBUG_DISPLAY", "false", "--raw"}));
    // wp-cli loads the customer's PHP code, so it has to run under the customer's account and not
    // as root.
    for (const Json& call : calls) EXPECT_EQ(call["uid"], uidOf("alice"));
}

TEST_F(WPSiteFilesTest, OneTimeLoginWritesATokenForTheFirstAdministrator) {
    // The address ends in a slash here, and the expected link below still has just one before its
    // question mark.
    answerWP(Json::array(
        {{{"match", {"user", "list"}}, {"stdout", "ID\n7\n"}},
         {{"match", {"option", "get", "siteurl"}}, {"stdout", "https://alice.test/\n"}}}));
    const std::string tokens = wpDir + "/wp-content/.vx_autologin";
    // Two older tokens lie on either side of the age at which the route clears them away: the one
    // of 11 minutes must go, the one of 5 minutes must stay. Their names have the 64 characters of
    // a real token.
    shell("install -d -o alice -g alice -m 0700 " + tokens + " && cd " + tokens +
          " && runuser -u alice -- touch -d '-11 minutes' " + std::string(64, 'a') +
          " && runuser -u alice -- touch -d '-5 minutes' " + std::string(64, 'b'));

    HttpResponse r = client->post("/api/v1/wordpress/autologin", where());
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string url = r.json()["data"]["redirect_url"];
    EXPECT_THAT(url, MatchesRegex("https://alice\\.test/\\?vx_autologin=[0-9a-f]{64}"));
    // The token is the last 64 characters of the link and at the same time the name of its file.
    const std::string token = url.substr(url.size() - 64);
    const std::string tokenFile = tokens + "/" + token;
    std::smatch m;
    const std::string content = fileText(tokenFile);
    // The file holds the expiry in Unix seconds, a colon and the user's number: for user 7 the
    // text looks like "1120:7" and a newline. The match refers into `content`, so that string has
    // to outlive it.
    ASSERT_TRUE(std::regex_match(content, m, std::regex("([0-9]+):7\n"))) << content;
    long expiry = std::stol(m[1]);
    // Taken after the answer, so a life of 120 seconds can never reach beyond now + 120. With a
    // token made at second 1000 and the clock read at 1003, the expiry 1120 lies within the
    // allowed 1064 to 1123; the lower bound leaves a slow machine a minute.
    long now = static_cast<long>(std::time(nullptr));
    EXPECT_LE(expiry, now + 120);
    EXPECT_GT(expiry, now + 60);
    EXPECT_EQ(ownerOf(tokenFile), uidOf("alice"));
    // Unlike the plugin files, the token is readable by its owner alone, because whoever knows it
    // can log in.
    EXPECT_EQ(modeOf(tokenFile), 0600u);
    EXPECT_FALSE(stdfs::exists(tokens + "/" + std::string(64, 'a')));
    EXPECT_TRUE(stdfs::exists(tokens + "/" + std::string(64, 'b')));
    // The folder and the plugin are the customer's, as the rest of the site.
    EXPECT_EQ(ownerOf(muPlugins + "/tamrel-autologin.php"), uidOf("alice"));
    EXPECT_EQ(ownerOf(muPlugins), uidOf("alice"));
    // The flags keep plugins and themes from being loaded for the query, so their output or errors
    // cannot get into the CSV. --number=1 is what makes it the first administrator.
    EXPECT_EQ(wpCalls()[0]["argv"],
              Json({"--path=" + wpDir, "--skip-plugins", "--skip-themes", "user", "list",
                    "--role=administrator", "--fields=ID", "--format=csv", "--number=1"}));

    // No administrator: no token.
    resetWPFake();
    // An empty result still has its header line, so "ID" alone must be read as nobody found and
    // not as a user.
    answerWP(Json::array({{{"match", {"user", "list"}}, {"stdout", "ID\n"}}}));
    // Removed so that the check below can tell whether the failed request made the folder again:
    // the route must look for the administrator before it touches the token folder.
    shell("rm -rf " + tokens);
    HttpResponse none = client->post("/api/v1/wordpress/autologin", where());
    EXPECT_EQ(none.status, 500);
    EXPECT_EQ(none.json()["error"], "no admin user found");
    EXPECT_EQ(none.json()["message"], "Kein Admin-User gefunden");
    EXPECT_FALSE(stdfs::exists(tokens));
    EXPECT_TRUE(stdfs::exists(muPlugins + "/tamrel-autologin.php"));
}

TEST_F(WPSiteFilesTest, HideLoginChecksTheSlugAndRotatesThePlugin) {
    const std::string file = muPlugins + "/tamrel-hide-login.php";
    // Blanks at both ends and capitals are accepted and evened out, so "  My-Door7 " is stored and
    // answered as "my-door7".
    HttpResponse chosen =
        client->post("/api/v1/wordpress/hide-login/enable", with({{"slug", "  My-Door7 "}}));
    ASSERT_EQ(chosen.status, 200) << chosen.body;
    EXPECT_EQ(chosen.json()["data"], Json({{"slug", "my-door7"}}));
    EXPECT_EQ(chosen.json()["message"], "Login-URL geändert");
    // The slug goes into the PHP source as base64, whose characters cannot end the quoted string
    // around them.
    EXPECT_THAT(fileText(file), HasSubstr("base64_decode('bXktZG9vcjc=')"));
    EXPECT_EQ(ownerOf(file), uidOf("alice"));
    EXPECT_EQ(ownerOf(muPlugins), uidOf("alice"));
    EXPECT_EQ(modeOf(file), 0644u);
    // The hidden address is a secret of the site and must not appear in the agent's output.
    EXPECT_THAT(agent->output(), Not(HasSubstr("my-door7")));

    // A refused slug must leave the plugin as it was, so the address chosen before stays valid.
    HttpResponse reserved =
        client->post("/api/v1/wordpress/hide-login/enable", with({{"slug", "well-known"}}));
    EXPECT_EQ(reserved.status, 400);
    EXPECT_EQ(reserved.json()["error"], "invalid_slug");
    EXPECT_THAT(fileText(file), HasSubstr("bXktZG9vcjc="));

    // Without a slug the route makes one up: "portal-" and ten hexadecimal digits. This also
    // replaces the slug of the earlier call.
    HttpResponse generated = client->post("/api/v1/wordpress/hide-login/enable", where());
    ASSERT_EQ(generated.status, 200) << generated.body;
    EXPECT_THAT(std::string(generated.json()["data"]["slug"]), MatchesRegex("portal-[0-9a-f]{10}"));

    // The second round finds no plugin any more and must answer just the same, so switching off
    // can be repeated.
    for (int round = 0; round < 2; ++round) {
        HttpResponse off = client->post("/api/v1/wordpress/hide-login/disable", where());
        ASSERT_EQ(off.status, 200) << off.body;
        EXPECT_EQ(off.json()["message"], "Standard-Login-URL wiederhergestellt");
        EXPECT_FALSE(stdfs::exists(file));
    }
}

// Links at every name the routes write, pointing out of the home: the files behind them keep
// content, owner and mode, and nothing new appears beside them.
TEST_F(WPSiteFilesTest, LinksAtThePlacedNamesLeadNowhere) {
    // The folder itself is a real one here and only the names in it are links, which the customer
    // can place without any special right. The folder as a link is the second half of the test.
    shell("runuser -u alice -- mkdir -p " + muPlugins);
    for (const char* name :
         {"tamrel-maintenance.php", "tamrel-autologin.php", "tamrel-hide-login.php"}) {
        shell("runuser -u alice -- ln -sfn " + canary + " " + muPlugins + "/" + name);
    }
    shell("runuser -u alice -- ln -sfn " + canary + " " + wpDir + "/.tamrel-maintenance");
    shell("runuser -u alice -- ln -sfn " + canaryDir + " " + wpDir + "/wp-content/.vx_autologin");
    // An administrator has to be found, or the login route would stop before it reaches the token
    // folder, which is the link under test.
    answerWP(Json::array({{{"match", {"user", "list"}}, {"stdout", "ID\n1\n"}}}));

    // A link at a file's name does not make the route fail: it is replaced by a regular file.
    EXPECT_EQ(client->post("/api/v1/wordpress/maintenance-mode", with({{"enable", true}})).status,
              200);
    EXPECT_EQ(client->post("/api/v1/wordpress/hide-login/enable", where()).status, 200);
    // A link at a folder's name is refused instead, since a token written there would land in
    // root's directory.
    HttpResponse login = client->post("/api/v1/wordpress/autologin", where());
    EXPECT_EQ(login.status, 500);
    EXPECT_EQ(login.json()["message"], "Token-Verzeichnis konnte nicht angelegt werden");
    expectCanaryUntouched();
    // symlink_status looks at the name itself. Following the link would report a regular file even
    // if the link to the canary were still there.
    EXPECT_TRUE(stdfs::is_regular_file(stdfs::symlink_status(wpDir + "/.tamrel-maintenance")));

    // The must-use directory itself a link: every route refuses to write there.
    shell("rm -rf " + muPlugins + " && runuser -u alice -- ln -s " + canaryDir + " " + muPlugins);
    EXPECT_EQ(client->post("/api/v1/wordpress/maintenance-mode", with({{"enable", true}})).status,
              500);
    EXPECT_EQ(client->post("/api/v1/wordpress/hide-login/enable", where()).status, 500);
    EXPECT_EQ(client->post("/api/v1/wordpress/autologin", where()).status, 500);
    // Switching off is refused as well, because deleting by name inside a linked folder would also
    // act outside the home.
    EXPECT_EQ(client->post("/api/v1/wordpress/hide-login/disable", where()).status, 500);
    expectCanaryUntouched();
}

// After a one-time login and a maintenance switch the customer's own copy over production (the
// staging push, which runs as the customer with --delete) replaces the must-use plugins too.
TEST_F(WPSiteFilesTest, AStagingPushAfterLoginAndMaintenanceReplacesTheMustUsePlugins) {
    answerWP(Json::array(
        {{{"match", {"user", "list"}}, {"stdout", "ID\n7\n"}},
         {{"match", {"option", "get", "siteurl"}}, {"stdout", "https://alice.test/\n"}}}));
    // These two calls place the plugins that the push must be able to delete. Since the push runs
    // as the customer, it could not remove them from a folder that belongs to root.
    ASSERT_EQ(client->post("/api/v1/wordpress/autologin", where()).status, 200);
    ASSERT_EQ(client->post("/api/v1/wordpress/maintenance-mode", with({{"enable", true}})).status,
              200);
    const std::string staging = "/var/www/customers/alice/staging";
    // tee writes the file as alice; a plain redirection would be opened by the calling shell and
    // leave the file root's.
    shell("rm -rf " + staging + " && runuser -u alice -- mkdir -p " + staging +
          "/wp-content/mu-plugins && echo staged | runuser -u alice -- tee " + staging +
          "/wp-content/mu-plugins/staged.php >/dev/null");

    // The push gets a client of its own with a limit of ten minutes, as it copies a whole tree
    // within one request.
    HttpClient slow(agent->baseUrl(), agent->token(), std::chrono::seconds(600));
    HttpResponse pushed = slow.post("/api/v1/staging/push-to-live", Json{{"username", "alice"},
                                                                         {"staging_path", staging},
                                                                         {"prod_doc_root", wpDir},
                                                                         {"include_db", false}});
    ASSERT_EQ(pushed.status, 200) << pushed.body;
    EXPECT_EQ(fileText(muPlugins + "/staged.php"), "staged\n");
    EXPECT_FALSE(stdfs::exists(muPlugins + "/tamrel-autologin.php"));
    EXPECT_FALSE(stdfs::exists(muPlugins + "/tamrel-maintenance.php"));
    // The push leaves a folder in the home; neither it nor the staging tree is among the things
    // SetUp clears.
    shell("rm -rf " + staging + " /var/www/customers/alice/.tamrel-prepush");
}

// A folder an earlier version left root's is handed to the customer once: its root-owned files
// first, then the folder; the next start finds the hand-over recorded and looks no more.
TEST_F(WPSiteFilesTest, RootsMustUseFoldersAreHandedToTheCustomerOnce) {
    const std::string sub = "/var/www/customers/alice/subdomains/blog/public_html";
    // The marker has to go first, because with it in place the repair does nothing. Everything
    // under the subdomain is given to alice and only then the two mu-plugins folders to root,
    // which leaves root-owned folders inside a customer's tree, once in the main site and once in
    // a subdomain. One of them also holds a link to the canary.
    shell("rm -f " + std::string(startup::muPluginsOwnerRepairedMarker) + " && mkdir -p " +
          muPlugins + " " + sub + "/wp-content/mu-plugins && echo x >" + muPlugins +
          "/tamrel-autologin.php && echo y >" + sub +
          "/wp-content/mu-plugins/tamrel-maintenance.php && ln -s " + canary + " " + muPlugins +
          "/link.php && chown -R alice:alice /var/www/customers/alice/subdomains/blog && chown "
          "-R root:root " +
          sub + "/wp-content/mu-plugins " + muPlugins);

    // Called directly in the test's own process, so no restart of the agent is needed to see what
    // a start would do.
    startup::repairWPMuPluginsOwnership("/var/www/customers");

    for (const std::string& path :
         {muPlugins, muPlugins + "/tamrel-autologin.php", sub + "/wp-content/mu-plugins",
          sub + "/wp-content/mu-plugins/tamrel-maintenance.php"}) {
        EXPECT_EQ(ownerOf(path), uidOf("alice")) << path;
    }
    // A change of owner that followed link.php would have given root's file to the customer.
    expectCanaryUntouched();
    EXPECT_TRUE(stdfs::exists(startup::muPluginsOwnerRepairedMarker));

    // Given back to root on purpose: if the second run still looked, the folder would be alice's
    // again. It stays root's because the marker is there.
    shell("chown root:root " + muPlugins);
    startup::repairWPMuPluginsOwnership("/var/www/customers");
    EXPECT_EQ(ownerOf(muPlugins), 0u);
    shell("rm -rf /var/www/customers/alice/subdomains " +
          std::string(startup::muPluginsOwnerRepairedMarker));
}

}  // namespace
}  // namespace tamrel::test
