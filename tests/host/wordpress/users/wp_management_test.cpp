// Plugins, themes and users of an installation through the API, with the sandbox's wp fake: each
// route sends its wp-cli arguments as the customer, refuses bad names and values that wp-cli would
// read as options before anything runs, and passwords reach wp-cli only on its standard input.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/host/user_account.hpp"
#include "host/wordpress/wp_fake.hpp"
#include "support/agent_suite.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// The same directory serves as document root in the requests and as the expected --path, so both
// follow from this one value.
const std::string wpDir = "/var/www/customers/alice/public_html";
const std::string pathArg = "--path=" + wpDir;

// Builds a complete request body for alice's site. Members of extra are added to the three fixed
// ones and replace those of the same name.
Json with(const Json& extra = Json::object()) {
    Json body{{"linux_username", "alice"}, {"document_root", wpDir}, {"wp_path", "/"}};
    body.update(extra);
    return body;
}

// The wp-cli arguments of every call so far, the path left out.
std::vector<Json> argvs() {
    std::vector<Json> out;
    for (const Json& call : wpCalls()) {
        Json argv = call["argv"];
        // The path is checked here before it is dropped, so every test that uses argvs also proves
        // that each call went to alice's installation.
        EXPECT_EQ(argv[0], pathArg);
        argv.erase(argv.begin());
        out.push_back(argv);
    }
    return out;
}

class WPManagementTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        shell(
            "mkdir -p /var/www/customers && useradd -r -s /bin/sh -m -d "
            "/var/www/customers/alice alice && install -d -o alice -g alice " +
            wpDir);
        // Started after the account and its directory exist. The same agent and its collected
        // output serve all tests of the suite.
        startAgent();
    }
    void SetUp() override { resetWPFake(); }
};

TEST_F(WPManagementTest, SlugRoutesSendTheirArgumentsAndRefuseBadNamesFirst) {
    // One request and what it must lead to. argv lists the expected wp-cli calls in order, without
    // the path, and message is the text of a successful response.
    struct Case {
        const char* route;
        Json body;
        std::vector<Json> argv;
        const char* message;
    };
    // The first row gives action "deactivate" together with activate true, and the action wins.
    // The two install routes add --activate only when the request asks for it, and deleting a
    // plugin takes two calls, the first of which is made to fail below.
    for (const Case& c :
         std::vector<Case>{{"plugin/toggle",
                            {{"slug", "akismet"}, {"action", "deactivate"}, {"activate", true}},
                            {{"plugin", "deactivate", "akismet"}},
                            "OK"},
                           {"plugin/install",
                            {{"slug", "akismet"}},
                            {{"plugin", "install", "akismet"}},
                            "Plugin installiert"},
                           {"plugin/install",
                            {{"slug", "akismet"}, {"activate", true}},
                            {{"plugin", "install", "akismet", "--activate"}},
                            "Plugin installiert"},
                           {"plugin/delete",
                            {{"slug", "akismet"}},
                            {{"plugin", "deactivate", "akismet"}, {"plugin", "delete", "akismet"}},
                            "Plugin gelöscht"},
                           {"theme/activate",
                            {{"slug", "twentytwo"}},
                            {{"theme", "activate", "twentytwo"}},
                            "Theme aktiviert"},
                           {"theme/install",
                            {{"slug", "twentytwo"}, {"activate", true}},
                            {{"theme", "install", "twentytwo", "--activate"}},
                            "Theme installiert"},
                           {"theme/delete",
                            {{"slug", "twentytwo"}},
                            {{"theme", "delete", "twentytwo"}},
                            "Theme gelöscht"}}) {
        // Each row compares the full list of calls, so those of the row before must not be
        // counted.
        resetWPFake();
        // A failing deactivation does not keep a plugin from being deleted.
        answerWP(Json::array({{{"match", {"plugin", "deactivate"}}, {"exit", 1}}}));
        HttpResponse r = client->post(std::string("/api/v1/wordpress/") + c.route, with(c.body));
        if (std::string(c.route) == "plugin/toggle") {
            EXPECT_EQ(r.status, 500) << r.body;  // the toggle's own deactivation failed
        } else {
            ASSERT_EQ(r.status, 200) << c.route << r.body;
            EXPECT_EQ(r.json()["message"], c.message);
        }
        // Comparing whole lists also catches a call too many or in the wrong order, such as a
        // deletion ahead of the deactivation.
        EXPECT_EQ(argvs(), c.argv) << c.route;
        // useradd picks the number for a system account, so the expected uid is looked up and not
        // written down.
        EXPECT_EQ(wpCalls()[0]["uid"], host::lookupUserAccount("alice").value().uid);
    }

    resetWPFake();
    // Made of a letter that valid slugs use too, so only its length can be the reason for the
    // refusal.
    std::string longSlug(129, 'a');
    // The first three bodies have a bad slug. The last two have a good one and a bad action:
    // "Activate" shows that case counts, "enable" that other words are not accepted.
    for (const Json& body : {Json{{"slug", "a.b"}}, Json{{"slug", "a/b"}}, Json{{"slug", longSlug}},
                             Json{{"slug", "ok"}, {"action", "Activate"}},
                             Json{{"slug", "ok"}, {"action", "enable"}}}) {
        HttpResponse r = client->post("/api/v1/wordpress/plugin/toggle", with(body));
        EXPECT_EQ(r.status, 400) << body.dump();
        EXPECT_EQ(r.json()["error"], body.contains("action") ? "invalid action" : "invalid slug");
    }
    HttpResponse theme = client->post("/api/v1/wordpress/theme/delete", with({{"slug", "x y"}}));
    // The theme routes put their refusal into the message, in German, where the toggle route above
    // reports it as an error code.
    EXPECT_EQ(theme.json()["message"], "Ungültiger Theme-Name");
    // Covers all six refused requests, since the fake was last cleared before the first of them.
    EXPECT_TRUE(wpCalls().empty());

    // The rule is set only now, after the check that nothing ran. The client gets the fixed text
    // below and not what wp-cli printed.
    answerWP(Json::array({{{"match", {"theme", "delete"}}, {"stderr", "active"}, {"exit", 1}}}));
    HttpResponse active = client->post("/api/v1/wordpress/theme/delete", with({{"slug", "tt"}}));
    EXPECT_EQ(active.status, 500);
    EXPECT_EQ(active.json()["message"],
              "Theme konnte nicht gelöscht werden (aktives Theme kann nicht gelöscht werden)");
}

TEST_F(WPManagementTest, UploadsCheckAndRemoveThePackageWithTheCustomersRights) {
    const std::string zip = "/var/www/customers/alice/plugin.zip";
    // The file has not been created yet, so the request ends before wp-cli is called.
    HttpResponse missing =
        client->post("/api/v1/wordpress/plugin/upload", with({{"zip_path", zip}}));
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.json()["error"], "ZIP file not found: " + zip);
    EXPECT_TRUE(wpCalls().empty());

    // Created as alice, in her own home, so she may delete it again. An empty file is enough
    // because the fake answers by its rules.
    shell("runuser -u alice -- touch " + zip);
    answerWP(Json::array({{{"match", {"theme", "install"}}, {"stderr", "bad zip"}, {"exit", 1}}}));
    HttpResponse failed = client->post("/api/v1/wordpress/theme/upload",
                                       with({{"zip_path", zip}, {"activate", true}}));
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.json()["message"], "theme-Installation fehlgeschlagen");
    // The calls pile up over the test, so the latest one is taken. With --force wp-cli installs
    // over a version that is already there.
    EXPECT_EQ(argvs().back(), Json({"theme", "install", zip, "--force", "--activate"}));
    // After a failed installation the package stays, and the next request uses the same file.
    EXPECT_TRUE(stdfs::exists(zip));

    answerWP(
        Json::array({{{"match", {"plugin", "install"}}, {"stdout", "Success: Installed.\n"}}}));
    HttpResponse done = client->post("/api/v1/wordpress/plugin/upload", with({{"zip_path", zip}}));
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(done.json()["message"], "Plugin erfolgreich installiert");
    EXPECT_EQ(done.json()["data"]["output"], "Success: Installed.");
    // Only a successful installation removes the package.
    EXPECT_FALSE(stdfs::exists(zip));

    // A package the customer may read but not remove stays, whatever root could do.
    shell(
        "mkdir -p /var/tmp/panel && echo x > /var/tmp/panel/p.zip && chmod 0644 "
        "/var/tmp/panel/p.zip");
    // Removing a file takes write permission on its directory, and /var/tmp/panel belongs to root.
    // alice can read the package but not delete it, and the request still counts as successful.
    EXPECT_EQ(
        client
            ->post("/api/v1/wordpress/plugin/upload", with({{"zip_path", "/var/tmp/panel/p.zip"}}))
            .status,
        200);
    EXPECT_TRUE(stdfs::exists("/var/tmp/panel/p.zip"));
}

TEST_F(WPManagementTest, PasswordsGoOnlyToStandardInput) {
    // With --prompt wp-cli prints its question on standard output as well, in front of the new ID.
    // The answer imitates that, and the response must still contain just "42".
    answerWP(
        Json::array({{{"match", {"user", "create"}}, {"stdout", "Enter user_pass: 42\n"}},
                     {{"match", {"user", "update", "7"}}, {"stderr", "no user"}, {"exit", 1}}}));
    // No admin_user is sent, so the reset goes to "wpadmin", as the arguments below show.
    HttpResponse reset = client->post("/api/v1/wordpress/reset-password", with());
    ASSERT_EQ(reset.status, 200) << reset.body;
    const std::string password = reset.json()["data"]["new_password"];
    // MatchesRegex compares the whole string, so the password has exactly 24 characters, none of
    // them outside this set.
    EXPECT_THAT(password, MatchesRegex("[A-Za-z0-9_-]{24}"));
    EXPECT_EQ(wpCalls()[0]["argv"],
              Json({pathArg, "user", "update", "wpadmin", "--skip-email", "--prompt=user_pass"}));
    // The newline ends the line that the prompt reads, and nothing else is written.
    EXPECT_EQ(wpCalls()[0]["stdin"], password + "\n");

    HttpResponse created =
        client->post("/api/v1/wordpress/users/create", with({{"username", "ed"},
                                                             {"email", "ed@alice.test"},
                                                             {"password", "Pw-Secret1"},
                                                             {"role", "editor"}}));
    ASSERT_EQ(created.status, 201) << created.body;
    EXPECT_EQ(created.json()["data"], Json({{"user_id", "42"}, {"username", "ed"}}));
    // Index 1, because the reset before it was the first call. Username and email are plain
    // positional arguments, which is why a leading dash in them has to be refused.
    EXPECT_EQ(wpCalls()[1]["argv"], Json({pathArg, "user", "create", "ed", "ed@alice.test",
                                          "--role=editor", "--porcelain", "--prompt=user_pass"}));
    EXPECT_EQ(wpCalls()[1]["stdin"], "Pw-Secret1\n");

    // The ID is sent as a number and reaches wp-cli as the text "7", which the failing rule above
    // matches.
    HttpResponse update = client->post("/api/v1/wordpress/users/update-password",
                                       with({{"user_id", 7}, {"password", "Pw-Secret2"}}));
    EXPECT_EQ(update.status, 500);
    EXPECT_EQ(update.json()["message"], "Passwort konnte nicht geändert werden");
    EXPECT_EQ(wpCalls()[2]["stdin"], "Pw-Secret2\n");
    // Both chosen passwords contain "Secret", so one search finds either of them in any call.
    for (const Json& call : wpCalls()) EXPECT_THAT(call["argv"].dump(), Not(HasSubstr("Secret")));
    // The failed update is the case to watch, since a failing command is logged with its
    // arguments. The generated password has no fixed part and needs its own search.
    EXPECT_THAT(agent->output(), Not(HasSubstr("Secret")));
    EXPECT_THAT(agent->output(), Not(HasSubstr(password)));

    // Values wp-cli would take for options are refused before anything runs.
    resetWPFake();
    // Each body has a single bad field, first the username and then the email, so neither refusal
    // can be owed to the other.
    for (const Json& body : {Json{{"username", "--exec=system('id');"},
                                  {"email", "e@x.test"},
                                  {"password", "p"},
                                  {"role", "editor"}},
                             Json{{"username", "ed"},
                                  {"email", "--require=/tmp/x.php"},
                                  {"password", "p"},
                                  {"role", "editor"}}}) {
        EXPECT_EQ(client->post("/api/v1/wordpress/users/create", with(body)).status, 400);
    }
    // The optional admin_user is checked in the same way when it is given.
    EXPECT_EQ(
        client->post("/api/v1/wordpress/reset-password", with({{"admin_user", "--ssh=x"}})).status,
        400);
    EXPECT_TRUE(wpCalls().empty());
}

TEST_F(WPManagementTest, ListAndDeleteUsers) {
    answerWP(Json::array({{{"match", {"user", "list"}}, {"stdout", "[]"}}}));
    HttpResponse empty = client->post("/api/v1/wordpress/users", with());
    ASSERT_EQ(empty.status, 200) << empty.body;
    // An empty list is passed on as an empty array and not as null or a missing member.
    EXPECT_EQ(empty.json()["data"], Json::array());
    // The fields are named one by one, so the columns in the response do not depend on wp-cli's
    // defaults.
    EXPECT_EQ(argvs()[0], Json({"user", "list", "--format=json",
                                "--fields=ID,user_login,user_email,display_name,roles,"
                                "user_registered"}));

    // wp-cli ends normally here but prints something that is not JSON, so the failure arises when
    // its output is parsed.
    answerWP(Json::array({{{"match", {"user", "list"}}, {"stdout", "Warning: x"}}}));
    EXPECT_EQ(client->post("/api/v1/wordpress/users", with()).json()["message"],
              "JSON-Parse fehlgeschlagen");

    resetWPFake();
    // Only a positive reassign_to is passed on. With 0 and -3 the option is left out and the
    // deletion goes ahead, so the three requests give two plain calls and one with --reassign=5.
    for (int reassign : {0, -3, 5}) {
        HttpResponse r = client->post("/api/v1/wordpress/users/delete",
                                      with({{"user_id", 9}, {"reassign_to", reassign}}));
        EXPECT_EQ(r.status, 200) << r.body;
    }
    EXPECT_EQ(argvs(), std::vector<Json>({{"user", "delete", "9", "--yes"},
                                          {"user", "delete", "9", "--yes"},
                                          {"user", "delete", "9", "--yes", "--reassign=5"}}));
    // The ID of the user to delete has no such leniency: 0 is refused outright.
    EXPECT_EQ(client->post("/api/v1/wordpress/users/delete", with({{"user_id", 0}})).status, 400);
}

TEST_F(WPManagementTest, RenameChecksTheNewNameAndLeavesNoScriptBehind) {
    // These names are refused although their spelling mixes upper and lower case. "admin2" further
    // down is accepted, so it is the whole name that counts and not its beginning.
    for (const char* weak : {"Admin", "ROOT", "WordPress"}) {
        HttpResponse r = client->post("/api/v1/wordpress/rename-admin",
                                      with({{"old_username", "admin"}, {"new_username", weak}}));
        EXPECT_EQ(r.json()["error"], "weak_username") << weak;
    }
    // "ab" consists of allowed letters and fails for its length; the other two contain a blank and
    // an @.
    for (const char* bad : {"ab", "a b", "me@x"}) {
        HttpResponse r = client->post("/api/v1/wordpress/rename-admin",
                                      with({{"old_username", "admin"}, {"new_username", bad}}));
        EXPECT_EQ(r.json()["error"], "invalid_username") << bad;
    }
    EXPECT_TRUE(wpCalls().empty());

    // The rename runs a PHP script through eval-file, and "OK" on its standard output stands for
    // success.
    answerWP(Json::array({{{"match", {"eval-file"}}, {"stdout", "OK"}}}));
    HttpResponse ok = client->post("/api/v1/wordpress/rename-admin",
                                   with({{"old_username", "admin"}, {"new_username", "admin2"}}));
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.json()["data"], Json({{"new_username", "admin2"}}));
    // Argument 0 is the path and 1 is eval-file, so the script's name is at index 2.
    const std::string script = wpCalls()[0]["argv"][2];
    EXPECT_THAT(script, MatchesRegex("/tmp/tamrel-wp-rename-.*\\.php"));
    EXPECT_EQ(wpCalls()[0]["uid"], host::lookupUserAccount("alice").value().uid);
    // Checked right after the response without waiting, so the script must be gone before the
    // agent answers.
    EXPECT_FALSE(stdfs::exists(script));

    // The new rule makes the same command fail, to see how the error is passed on and whether the
    // script is removed then too.
    answerWP(Json::array({{{"match", {"eval-file"}},
                           {"stderr", "username already taken: editor2\n"},
                           {"exit", 1}}}));
    HttpResponse taken =
        client->post("/api/v1/wordpress/rename-admin",
                     with({{"old_username", "admin"}, {"new_username", "editor2"}}));
    EXPECT_EQ(taken.status, 500);
    // The error is turned into a string first, because HasSubstr works on strings and not on a
    // Json value. Only a part is compared, so text may stand around it.
    EXPECT_THAT(std::string(taken.json()["error"]), HasSubstr("username already taken: editor2"));
    // The fake was not cleared in between, so the second rename is call 1. Its script is removed
    // although wp-cli failed.
    EXPECT_FALSE(stdfs::exists(std::string(wpCalls()[1]["argv"][2])));
}

}  // namespace
}  // namespace tamrel::test
