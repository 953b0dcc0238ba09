// WordPress accounts changed through the customer's wp-cli under the recording runner: the exact
// wp-cli lines, passwords only on standard input, refusals that run nothing, and the answers.
#include "wordpress/users/wp_user_accounts.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "unit/wordpress/wp_fixture.hpp"

namespace tamrel::wordpress {
namespace {

using test::Calls;

// Each test calls an account function for a site in an empty temporary directory and then reads
// two things from the recorder: the wp-cli arguments and what was given on standard input.
// Passwords must show up in the second and not in the first, which is why the commands are
// compared whole. As the functions are not handed a runner, the recorder has to exist before the
// call. A failure carries a status, 400 for refused input and 500 for a failed command, with an
// error for the technical cause and a message in German.
class WPUserAccounts : public ::testing::Test {
  protected:
    // "nobody" stands for the customer: an account every host has.
    tamrel::test::TempDir dir;
    const WPSite site{.dir = dir.path(), .user = "nobody"};
};

TEST_F(WPUserAccounts, ResetGivesAFreshPasswordOnlyOnStandardInput) {
    exec::RecordingRunner recorder;
    // An empty name falls back to "wpadmin".
    auto reset = resetAdminPassword(site, "");
    ASSERT_TRUE(reset) << reset.error().error;
    const std::string password = reset->NewPassword;
    EXPECT_EQ(password.size(), 24u);
    EXPECT_EQ(test::wpCommands(recorder),
              (Calls{{"user", "update", "wpadmin", "--skip-email", "--prompt=user_pass"}}));
    // The password is sent as one line, because the prompt reads up to the line break. It is
    // generated inside the call, so the test can learn it from the answer alone.
    EXPECT_EQ(test::customerInputs(recorder), (std::vector<std::string>{password + "\n"}));
    EXPECT_EQ(dumpJson(tamrel::toJson(*reset)), R"({"new_password":")" + password + R"("})");

    auto again = resetAdminPassword(site, "chief");
    ASSERT_TRUE(again);
    EXPECT_NE(again->NewPassword, password);
    // The recorder keeps the first reset as well, so index 1 is the second command, and its third
    // argument is the account.
    EXPECT_EQ(test::wpCommands(recorder)[1][2], "chief");
}

TEST_F(WPUserAccounts, CreateTakesTheIdAfterThePromptAndPinsItsAnswer) {
    exec::RecordingRunner recorder;
    // The prompt's text lands on the same line as the new ID, so the output cannot be taken whole:
    // "Enter user_pass: 42" has to give "42".
    recorder.answerContaining({"user", "create"}, test::said(0, "Enter user_pass: 42\n"));
    auto created = createWPUser(site, {.username = "ann",
                                       .email = "ann@example.test",
                                       .password = "s'ecret \"pw",
                                       .role = "editor"});
    ASSERT_TRUE(created) << created.error().error;
    EXPECT_EQ(test::wpCommands(recorder),
              (Calls{{"user", "create", "ann", "ann@example.test", "--role=editor", "--porcelain",
                      "--prompt=user_pass"}}));
    // Quotes and blanks go through unchanged: no shell reads this input, so escaping would alter
    // the password.
    EXPECT_EQ(test::customerInputs(recorder), (std::vector<std::string>{"s'ecret \"pw\n"}));
    EXPECT_EQ(dumpJson(tamrel::toJson(*created)), R"({"user_id":"42","username":"ann"})");
}

TEST_F(WPUserAccounts, OptionLikeValuesAndBrokenPasswordsRunNothing) {
    const WPNewUser good{
        .username = "ann", .email = "a@b.test", .password = "pw", .role = "editor"};
    struct Case {
        WPNewUser user;
        const char* error;
    };
    // A value that starts with a dash would be read by wp-cli as an option. A line break would end
    // the prompt's answer early and leave the rest as further input. The NUL case gives its length
    // of 4, since a plain literal would stop after "pw" and be a valid password.
    for (const Case& c :
         {Case{{"--exec=x", good.email, good.password, good.role}, "invalid username"},
          {{good.username, "-e", good.password, good.role}, "invalid email"},
          {{good.username, good.email, good.password, "--require=/x"}, "invalid role"},
          {{good.username, good.email, "pw\nroot", good.role}, "invalid password"},
          {{good.username, good.email, std::string("pw\0x", 4), good.role}, "invalid password"}}) {
        // A recorder for each case lets the empty call list be checked against that case alone.
        exec::RecordingRunner recorder;
        auto created = createWPUser(site, c.user);
        ASSERT_FALSE(created) << c.error;
        EXPECT_EQ(created.error().status, 400);
        EXPECT_EQ(created.error().error, c.error);
        EXPECT_EQ(created.error().message, "Ungültige Angaben");
        EXPECT_TRUE(recorder.calls().empty()) << c.error;
    }
    exec::RecordingRunner recorder;
    auto reset = resetAdminPassword(site, "--exec=phpinfo();");
    ASSERT_FALSE(reset);
    EXPECT_EQ(reset.error().status, 400);
    EXPECT_EQ(reset.error().error, "invalid admin_user");
    // A lone carriage return counts as a broken password too, and changing a password applies the
    // same check as creating a user.
    auto set = setWPUserPassword(site, 7, "a\rb");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().error, "invalid password");
    EXPECT_TRUE(recorder.calls().empty());
}

TEST_F(WPUserAccounts, PasswordChangeDeleteAndTheirFailures) {
    {
        exec::RecordingRunner recorder;
        ASSERT_TRUE(setWPUserPassword(site, 7, "new pw"));
        // A third argument of 0 means that no one takes over the posts, and the flag is left out.
        // The call below with 1 adds "--reassign=1".
        ASSERT_TRUE(deleteWPUser(site, 7, 0));
        ASSERT_TRUE(deleteWPUser(site, 8, 1));
        EXPECT_EQ(test::wpCommands(recorder),
                  (Calls{{"user", "update", "7", "--prompt=user_pass"},
                         {"user", "delete", "7", "--yes"},
                         {"user", "delete", "8", "--yes", "--reassign=1"}}));
        // The deletions have entries in this list as well, one for each customer command, so the
        // password's entry is picked by its position.
        EXPECT_EQ(test::customerInputs(recorder)[0], "new pw\n");
    }
    exec::RecordingRunner recorder;
    // Each customer command gets this answer, so the calls below fail alike and differ in their
    // message alone.
    recorder.answer({"systemd-run"}, test::said(1, "", "Error: Invalid user ID."));
    auto set = setWPUserPassword(site, 7, "pw");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().status, 500);
    EXPECT_EQ(set.error().error, "wp-cli: exit status 1: Error: Invalid user ID.");
    EXPECT_EQ(set.error().message, "Passwort konnte nicht geändert werden");
    auto reset = resetAdminPassword(site, "");
    ASSERT_FALSE(reset);
    EXPECT_EQ(reset.error().message, "Passwort konnte nicht gesetzt werden");
    auto created = createWPUser(site, {"ann", "a@b.test", "pw", "editor"});
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message, "Benutzer konnte nicht erstellt werden");
    EXPECT_FALSE(deleteWPUser(site, 7, 0));
}

TEST_F(WPUserAccounts, ListIsAListOfObjectsOrRefused) {
    const std::string rows = R"([{"ID":1,"user_login":"ann","roles":"administrator"}])";
    {
        exec::RecordingRunner recorder;
        recorder.answer({"systemd-run"}, test::said(0, rows));
        auto users = listWPUsers(site);
        ASSERT_TRUE(users) << users.error().error;
        // Compared as parsed JSON, so spacing and the order of keys do not matter.
        EXPECT_EQ(*users, Json::parse(rows));
        EXPECT_EQ(
            test::wpCommands(recorder),
            (Calls{{"user", "list", "--format=json",
                    "--fields=ID,user_login,user_email,display_name,roles,user_registered"}}));
    }
    // An exit code of 0 is not enough. Text that is no JSON, an object in place of the list, and a
    // list with one element that is no object are each refused.
    for (const char* output : {"Warning: x", R"({"ID":1})", R"([{"ID":1},2])"}) {
        exec::RecordingRunner recorder;
        recorder.answer({"systemd-run"}, test::said(0, output));
        auto users = listWPUsers(site);
        ASSERT_FALSE(users) << output;
        EXPECT_EQ(users.error().message, "JSON-Parse fehlgeschlagen");
    }
}

TEST_F(WPUserAccounts, RenameRunsARootScriptThatIsGoneAfterwards) {
    exec::RecordingRunner recorder;
    auto renamed = renameAdminUser(site, "admin", "chief");
    ASSERT_TRUE(renamed) << renamed.error().error;
    EXPECT_EQ(dumpJson(tamrel::toJson(*renamed)), R"({"new_username":"chief"})");
    auto commands = test::wpCommands(recorder);
    // Two arguments in total, so the old and new names are not passed on the command line.
    ASSERT_EQ(commands.size(), 1u);
    ASSERT_EQ(commands[0].size(), 2u);
    EXPECT_EQ(commands[0][0], "eval-file");
    // The rest of the file name differs between runs, so just its beginning is compared.
    EXPECT_TRUE(
        std::filesystem::path(commands[0][1]).filename().string().starts_with("tamrel-wp-rename-"));
    // The path is taken from the recorded command, as the answer does not give it. The script must
    // outlive the command that reads it and be removed before the function returns.
    EXPECT_FALSE(std::filesystem::exists(commands[0][1]));

    recorder.answerContaining({"eval-file"}, test::said(1, "", "user not found: admin"));
    auto refused = renameAdminUser(site, "admin", "chief");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 500);
    EXPECT_EQ(refused.error().error, "wp-cli: exit status 1: user not found: admin");
    EXPECT_EQ(refused.error().message, "Umbenennen fehlgeschlagen");
}

}  // namespace
}  // namespace tamrel::wordpress
