// The must-use plugins the agent writes (one-time login, maintenance page, hide-login) and the
// login rename script, run by php8.2 inside a stand-in of the WordPress functions they call.
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/read_file.hpp"
#include "host/wordpress/wp_php_harness.hpp"
#include "support/host_tools.hpp"
#include "support/temp_dir.hpp"
#include "wordpress/login/wp_autologin_plugin.hpp"
#include "wordpress/login/wp_hide_login.hpp"
#include "wordpress/maintenance/wp_maintenance_plugin.hpp"
#include "wordpress/users/wp_rename_admin.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;

class WPPluginScriptsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir.write("harness.php", wpPluginHarness);
        stdfs::create_directories(dir / "site/wp-content/.vx_autologin");
    }
    void usePlugin(std::string_view text) { dir.write("plugin.php", text); }
    // One request; `scenario` adds to the installation's defaults.
    Json request(Json scenario) {
        Json full{{"abspath", dir / "site/"}, {"home", "https://alice.test"}};
        // update() replaces whole top-level keys and does not merge inside them, so a scenario
        // that brings its own "server" must bring every server value it needs.
        full.update(scenario);
        dir.write("scenario.json", full.dump());
        // The scenario travels through a file and a quoted substitution, so quotes in the JSON
        // need no escaping for the shell.
        CommandResult ran = runShell("cd " + dir.path() + " && WP_PLUGIN=plugin.php " +
                                     "WP_SCENARIO=\"$(cat scenario.json)\" php8.2 harness.php");
        EXPECT_EQ(ran.status, 0) << ran.output;
        // Parsing without exceptions lets a PHP warning in the output show up as a failed check
        // with the full text. The checks are EXPECT because the ASSERT macros cannot be used in a
        // function that returns a value.
        Json out = Json::parse(ran.output, nullptr, false);
        EXPECT_FALSE(out.is_discarded()) << ran.output;
        return out;
    }
    // Server values come from the URI: "/my-door7/?action=lostpassword" gives the script
    // /index.php and the query "action=lostpassword". The "get" parameters are not derived from
    // it, so a test that needs them passes them in `extra`.
    Json get(const std::string& uri, Json extra = Json::object()) {
        Json scenario{
            {"server",
             {{"REQUEST_URI", uri},
              {"REQUEST_METHOD", "GET"},
              {"SCRIPT_NAME",
               uri.find("wp-login.php") != std::string::npos ? "/wp-login.php" : "/index.php"},
              {"QUERY_STRING",
               uri.find('?') == std::string::npos ? "" : uri.substr(uri.find('?') + 1)}}}};
        scenario.update(extra);
        return request(scenario);
    }

    TempDir dir;
};

TEST_F(WPPluginScriptsTest, MaintenancePageStopsVisitorsOnlyWhileTheMarkerIsThere) {
    usePlugin(wordpress::wpMaintenancePlugin);
    EXPECT_EQ(get("/")["status"], 200);

    dir.write("site/.tamrel-maintenance", "enabled\n");
    Json visitor = get("/about/");
    EXPECT_EQ(visitor["status"], 503);
    EXPECT_THAT(visitor["headers"], Contains("Retry-After: 600"));
    EXPECT_THAT(visitor["headers"], Contains("Content-Type: text/html; charset=utf-8"));
    // The site title contains angle brackets, so this also shows that it is escaped on the page.
    EXPECT_THAT(std::string(visitor["body"]), HasSubstr("<title>Alice &lt;Blog&gt; — Wartung"));
    EXPECT_THAT(std::string(visitor["body"]), HasSubstr("Die Website wird kurz gewartet"));

    // Login, admin area, REST, XML-RPC and cron stay reachable, or nobody could log in to end the
    // maintenance.
    for (const char* open : {"/wp-login.php", "/blog/wp-admin/", "/wp-json/wp/v2/posts",
                             "/xmlrpc.php", "/wp-cron.php?doing_wp_cron"}) {
        EXPECT_EQ(get(open)["status"], 200) << open;
    }
    EXPECT_EQ(get("/?vx_autologin=abc", {{"get", {{"vx_autologin", "abc"}}}})["status"], 200);
    EXPECT_EQ(get("/", {{"logged_in", true}})["status"], 200);
    EXPECT_EQ(get("/", {{"wp_cli", true}})["status"], 200);
}

TEST_F(WPPluginScriptsTest, LoginTokenLogsTheAdministratorInOnceWithinItsTime) {
    usePlugin(wordpress::wpAutologinPlugin);
    const std::string token(64, 'c');
    const std::string file = dir / ("site/wp-content/.vx_autologin/" + token);
    // Only user 7 exists in these requests, which is what makes id 8 below an unknown user.
    auto login = [&](const std::string& value) {
        return get("/?vx_autologin=" + value, {{"get", {{"vx_autologin", value}}}, {"users", {7}}});
    };

    // A token file is named after the token and holds the expiry in Unix seconds, a colon and the
    // user id, here valid for two more minutes.
    dir.write("site/wp-content/.vx_autologin/" + token,
              std::to_string(std::time(nullptr) + 120) + ":7\n");
    Json first = login(token);
    EXPECT_EQ(first["status"], 302) << first.dump();
    EXPECT_EQ(first["redirect"], "https://alice.test/wp-admin/");
    EXPECT_EQ(first["login"], 7);
    EXPECT_TRUE(first["session"].contains("two-factor-login"));
    // The file is what makes the token valid, so deleting it on first use turns the second visit
    // into a 410, the same answer as for an expired token.
    EXPECT_FALSE(stdfs::exists(file));
    Json again = login(token);
    EXPECT_EQ(again["status"], 410);
    EXPECT_THAT(std::string(again["die"]), HasSubstr("abgelaufen"));

    struct Case {
        std::string content;
        int status;
        const char* says;
    };
    // The first element names Case so that the list's type can be deduced; the others are
    // converted to it. They cover a token one second too old, unreadable content and an unknown
    // user.
    for (const Case& c :
         {Case{std::to_string(std::time(nullptr) - 1) + ":7\n", 410, "abgelaufen"},
          {"garbage\n", 500, "Ungültiges Token-Format."},
          {std::to_string(std::time(nullptr) + 120) + ":8\n", 500, "Benutzer nicht gefunden."}}) {
        dir.write("site/wp-content/.vx_autologin/" + token, c.content);
        Json r = login(token);
        EXPECT_EQ(r["status"], c.status) << c.content;
        EXPECT_THAT(std::string(r["die"]), HasSubstr(c.says));
        // A refused token is used up as well, so it cannot be tried again.
        EXPECT_FALSE(stdfs::exists(file)) << c.content;
    }

    // Values that are no token leave the page alone, a matching file or not.
    dir.write("site/wp-content/.vx_autologin/" + token, "1:7\n");
    for (const std::string& value : {std::string(63, 'c'), std::string(64, 'C')}) {
        Json r = login(value);
        EXPECT_EQ(r["status"], 200) << value;
        EXPECT_TRUE(r["login"].is_null());
    }
}

TEST_F(WPPluginScriptsTest, HideLoginAnswers404UntilTheSlugWasVisited) {
    usePlugin(wordpress::hideLoginScript("my-door7"));
    // Describes a proof cookie for the harness: the slug it is made for, its lifetime in seconds,
    // and the part to spoil, with an empty string for none.
    auto proof = [](const char* slug, int expiresIn, const char* tamper) {
        return Json{{"proof", {{"slug", slug}, {"expires_in", expiresIn}, {"tamper", tamper}}}};
    };

    for (const char* hidden : {"/wp-login.php", "/wp-admin/", "/wp-admin/options.php"}) {
        Json r = get(hidden);
        EXPECT_EQ(r["status"], 404) << hidden;
        EXPECT_THAT(std::string(r["body"]), HasSubstr("<title>404 Not Found</title>"));
    }
    // The query has to survive the redirect, or a link to the lost-password form would end at the
    // plain login form.
    Json secret = get("/my-door7/?action=lostpassword");
    EXPECT_EQ(secret["status"], 302);
    EXPECT_EQ(secret["redirect"], "https://alice.test/wp-login.php?action=lostpassword");
    ASSERT_EQ(secret["cookies"].size(), 1u) << secret.dump();
    EXPECT_EQ(secret["cookies"].begin().key(), "tamrel_hl_0c67d12191a5");  // MD5 of the slug
    const Json& cookie = secret["cookies"].begin().value();
    EXPECT_EQ(cookie["options"]["httponly"], true);
    EXPECT_EQ(cookie["options"]["samesite"], "Lax");
    // The cookie is set below /my-door7/ but has to be sent to /wp-login.php and /wp-admin/, which
    // the browser's default path would not allow.
    EXPECT_EQ(cookie["options"]["path"], "/");

    // The cookie the slug sets opens the login page, and is renewed there.
    Json proven =
        get("/wp-login.php", {{"cookie", {{secret["cookies"].begin().key(), cookie["value"]}}}});
    EXPECT_EQ(proven["status"], 200) << proven.dump();
    EXPECT_EQ(proven["cookies"].size(), 1u);
    EXPECT_EQ(get("/wp-admin/", proof("my-door7", 600, ""))["status"], 200);
    // Refused in turn: a spoiled signature, a spoiled expiry, a proof that ran out five seconds
    // ago, and a proof made for another slug.
    for (const Json& refused :
         {proof("my-door7", 600, "signature"), proof("my-door7", 600, "expiry"),
          proof("my-door7", -5, ""), proof("old-door", 600, "")}) {
        EXPECT_EQ(get("/wp-login.php", refused)["status"], 404) << refused.dump();
    }

    // Visitors and outside services use these addresses without logging in, so hiding them would
    // break the public site.
    for (const char* open : {"/wp-cron.php", "/wp-admin/admin-ajax.php", "/wp-admin/admin-post.php",
                             "/wp-json/wp/v2/users", "/xmlrpc.php", "/?rest_route=/wp/v2"}) {
        Json extra = Json::object();
        if (std::string_view(open).starts_with("/?rest_route")) {
            extra["get"] = {{"rest_route", "/wp/v2"}};
        }
        EXPECT_EQ(get(open, extra)["status"], 200) << open;
    }
    EXPECT_EQ(get("/wp-admin/", {{"logged_in", true}})["status"], 200);
    EXPECT_EQ(get("/wp-login.php", {{"wp_cli", true}})["status"], 200);
    Json postpass = get("/wp-login.php?action=postpass", {{"get", {{"action", "postpass"}}}});
    EXPECT_EQ(postpass["status"], 404);  // a GET is no form
    // The form for password-protected posts is sent to wp-login.php, so that one POST has to pass
    // without a proof. It goes through request() because get() fixes the method to GET.
    Json unlock{{"server",
                 {{"REQUEST_URI", "/wp-login.php?action=postpass"},
                  {"REQUEST_METHOD", "POST"},
                  {"SCRIPT_NAME", "/wp-login.php"}}},
                {"get", {{"action", "postpass"}}},
                {"post", {{"post_password", "secret"}}}};
    EXPECT_EQ(request(unlock)["status"], 200);

    // Below a sub-path the slug follows the home path.
    Json sub = get("/blog/my-door7", {{"home", "https://alice.test/blog"}});
    // The home path is /blog, so the slug is expected right after it and the redirect keeps the
    // prefix.
    EXPECT_EQ(sub["status"], 302);
    EXPECT_EQ(sub["redirect"], "https://alice.test/blog/wp-login.php");
    EXPECT_EQ(get("/blog/wp-admin/", {{"home", "https://alice.test/blog"}})["status"], 404);
}

// The users table of the stand-in: logins (matched in any letter case, as WordPress's database
// does) and their ids; an update is printed as JSON after the script's own output.
constexpr const char* renameStandIn = R"PHP(<?php
class StandInDb {
    public $users = 'wp_users';
    public $last_error = '';
    public function update($table, $data, $where) {
        register_shutdown_function(function () use ($data, $where) {
            echo "\n" . json_encode(array('id' => $where['ID']) + $data);
        });
        return 1;
    }
}
$wpdb = new StandInDb();
function get_user_by($field, $login) {
    foreach (json_decode(getenv('WP_USERS'), true) as $existing => $id) {
        if (strtolower($existing) === strtolower($login)) {
            return (object) array('ID' => $id);
        }
    }
    return false;
}
function sanitize_title($title) { return strtolower($title); }
function clean_user_cache($user) {}
include $argv[1];
)PHP";

TEST(WPRenameScript, RenamesByIdAndRefusesMissingOrTakenLogins) {
    TempDir dir;
    dir.write("stand-in.php", renameStandIn);
    auto rename = [&](const std::string& oldName, const std::string& newName) {
        dir.write("rename.php", wordpress::renameAdminScript(oldName, newName));
        dir.write("users.json", Json{{"admin", 1}, {"editor", 2}, {"a'b\\c\nd", 3}}.dump());
        return runShell("cd " + dir.path() +
                        " && WP_USERS=\"$(cat users.json)\" php8.2 stand-in.php rename.php");
    };
    CommandResult renamed = rename("admin", "site-boss");
    EXPECT_EQ(renamed.status, 0) << renamed.output;
    // The update is printed by a shutdown function, so it follows the script's own OK even if the
    // script ends with an exit.
    EXPECT_EQ(renamed.output,
              "OK\n{\"id\":1,\"user_login\":\"site-boss\",\"user_nicename\":\"site-boss\"}");

    // ADMIN matches the account being renamed, id 1, so a change of letter case alone is allowed.
    // Editor matches id 2, another account, and is refused.
    EXPECT_EQ(rename("admin", "ADMIN").status, 0);
    CommandResult taken = rename("admin", "Editor");
    EXPECT_EQ(taken.status, 1);
    EXPECT_EQ(taken.output, "username already taken: Editor\n");
    CommandResult missing = rename("ghost", "someone");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.output, "user not found: ghost\n");

    // Quotes, backslashes and line ends in a name stay data.
    CommandResult odd = rename("a'b\\c\nd", "x'); system('id'); //");
    EXPECT_EQ(odd.status, 0) << odd.output;
    // json_encode writes each slash as \/, which is why the two slashes look different here.
    EXPECT_THAT(odd.output, HasSubstr("\"user_login\":\"x'); system('id'); \\/\\/\""));
}

}  // namespace
}  // namespace tamrel::test
