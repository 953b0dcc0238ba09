// A Joomla login link under the recording runner: the Super User looked up, the token's digest
// stored, the login script written as the customer's file and the restore left pending.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/host/user_account.hpp"
#include "joomla/login/joomla_login_link.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::joomla {
namespace {

// A site with readable database settings and an administrator directory, which is what issuing a
// link needs, together with an empty store of pending restores. Tests prepare the answer of the
// mysql client, issue a link, and then check the SQL handed to the client, the script on disk and
// the entry in restores. The settings name shopdb and jx_, which come back in the table names of
// the statements.
class JoomlaLoginLinks : public ::testing::Test {
  protected:
    // "nobody" stands for the customer: an account every host has.
    JoomlaSite site(std::string user = "nobody") const {
        return {.dir = home / "public_html", .user = user, .home = home.path()};
    }
    void SetUp() override {
        home.write("public_html/configuration.php",
                   "<?php\nclass JConfig {\n\tpublic $user = 'shop';\n\tpublic $password = 's3';\n"
                   "\tpublic $db = 'shopdb';\n\tpublic $dbprefix = 'jx_';\n}\n");
        // The login script is written into this directory and writing it fails without it, which
        // the last row of the refusals uses.
        std::filesystem::create_directories(home / "public_html/administrator");
    }

    test::TempDir home;
    JoomlaRestores restores;
};

TEST_F(JoomlaLoginLinks, StoresTheTokenWritesTheScriptAndLeavesTheRestorePending) {
    exec::RecordingRunner recorder;
    // The same answer serves both calls of the client: the look-up reads the id 42 and the name
    // chief from it, and the insert succeeds with it.
    recorder.answer({"mysql"}, exec::RunResult{.exitCode = 0, .out = "42\tchief\n"});
    auto link = issueJoomlaLoginLink(site(), restores);
    ASSERT_TRUE(link) << link.error().error;
    const std::string prefix = "https://localhost/administrator/vx_autologin.php?vx_token=";
    ASSERT_TRUE(link->redirectUrl.starts_with(prefix));
    // Cut out of the link because it differs on each issue; the expected statement and the
    // argument check below are built from it.
    const std::string token = link->redirectUrl.substr(prefix.size());
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(dumpJson(toJson(*link)),
              R"({"redirect_url":")" + link->redirectUrl + R"(","admin_user":"chief"})");

    auto inputs = recorder.inputs();
    // Two statements, the look-up and then the insert, both passed on standard input. That keeps
    // the token out of the client's arguments.
    ASSERT_EQ(inputs.size(), 2u);
    // In Joomla, group 8 is Super Users. The user table and the group map both carry the
    // configured prefix, and LIMIT 1 settles for one account if there are several.
    EXPECT_EQ(
        inputs[0],
        "SELECT u.id, u.username FROM `shopdb`.`jx_users` u INNER JOIN "
        "`shopdb`.`jx_user_usergroup_map` m ON u.id = m.user_id WHERE m.group_id = 8 LIMIT 1");
    // The row stores the SHA-256 digest in place of the token, and the token's first 32 characters
    // as the series. Only the beginning is compared, because the time that follows changes with
    // each run.
    EXPECT_TRUE(inputs[1].starts_with(
        "INSERT INTO `shopdb`.`jx_user_keys` (`id`, `user_id`, `token`, `series`, `time`, "
        "`uastring`) VALUES (NULL, '42', SHA2('" +
        token + "', 256), '" + token.substr(0, 32) + "', '"))
        << inputs[1];
    for (const auto& call : recorder.calls()) {
        EXPECT_EQ(std::find(call.begin(), call.end(), token), call.end());  // never an argument
    }

    struct stat st {};
    // Has to succeed before mode and owner are compared, since st would otherwise still be all
    // zeros.
    ASSERT_EQ(::stat((home / "public_html/administrator/vx_autologin.php").c_str(), &st), 0);
    auto nobody = host::lookupUserAccount("nobody");
    ASSERT_TRUE(nobody);
    EXPECT_EQ(st.st_mode & 07777, 0644u);  // nginx opens it before PHP runs it
    EXPECT_EQ(st.st_uid, nobody->uid);
    // The pending restore is found by the site's directory.
    EXPECT_TRUE(restores.pendingFor(site().dir));
}

TEST_F(JoomlaLoginLinks, Refusals) {
    // The rows follow the steps of an issue: look-up, reading its answer, owner, script. "chief\n"
    // is refused because it has no tab and so no id in front of the name. The row without the
    // administrator directory has to stay last, as the loop removes the directory and does not put
    // it back.
    const struct {
        const char* said;  // the client's answer to the look-up; nullptr: it fails
        std::string user;
        bool adminDir;
        std::string error;
        std::string message;
    } cases[] = {
        {nullptr, "nobody", true, "no super user found", "Kein Super-User gefunden"},
        {"", "nobody", true, "no super user found", "Kein Super-User gefunden"},
        {"chief\n", "nobody", true, "invalid admin query result",
         "Admin-User konnte nicht ermittelt werden"},
        {"42\tchief\n", "tamrel-no-such-user", true, "",
         "SSO-Script Ownership konnte nicht gesetzt werden"},
        {"42\tchief\n", "nobody", false, "", "SSO-Script konnte nicht geschrieben werden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        if (!c.adminDir) std::filesystem::remove_all(home / "public_html/administrator");
        exec::RecordingRunner recorder;
        // A client that fails and one that finds no row lead to the same refusal; "denied" does
        // not show up in it.
        recorder.answer({"mysql"}, c.said ? exec::RunResult{.exitCode = 0, .out = c.said}
                                          : exec::RunResult{.exitCode = 1, .err = "denied\n"});
        auto link = issueJoomlaLoginLink(site(c.user), restores);
        ASSERT_FALSE(link);
        EXPECT_EQ(link.error().status, 500);
        // An empty error in the table means that its text is not compared, only the status and the
        // message.
        if (!c.error.empty()) {
            EXPECT_EQ(link.error().error, c.error);
        }
        EXPECT_EQ(link.error().message, c.message);
    }
    // Checked once after all rows, which share one store: none of the refusals may leave a restore
    // pending.
    EXPECT_FALSE(restores.pendingFor(site().dir));

    std::filesystem::remove(home / "public_html/configuration.php");
    exec::RecordingRunner recorder;
    auto link = issueJoomlaLoginLink(site(), restores);
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().message, "configuration.php konnte nicht gelesen werden");
    // The configuration is read first, so without it not one command is run.
    EXPECT_TRUE(recorder.calls().empty());
}

}  // namespace
}  // namespace tamrel::joomla
