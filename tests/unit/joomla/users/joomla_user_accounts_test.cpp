// A Joomla installation's users under the recording runner: the statements each change gives the
// database client, the answers written from records, the last Super User kept, and the refusals.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "joomla/users/joomla_user_accounts.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::joomla {
namespace {

using Statements = std::vector<std::string>;

// The account functions are not handed a runner. Building a RecordingRunner is enough to catch
// their client calls, and where several are alive the one built last receives them, so each test
// builds one before the call it watches.
class JoomlaUserAccounts : public ::testing::Test {
  protected:
    void SetUp() override {
        // The database jdb and the prefix jx_ written here return in the expected statements as
        // `jdb`.`jx_users` and its sister tables.
        home.write("public_html/configuration.php",
                   "<?php\nclass JConfig {\n\tpublic $user = 'shop';\n\tpublic $password = 's3';\n"
                   "\tpublic $db = 'jdb';\n\tpublic $dbprefix = 'jx_';\n}\n");
    }
    JoomlaSite site() const {
        return {.dir = home / "public_html", .user = "nobody", .home = home.path()};
    }
    static exec::RunResult said(std::string out) {
        return exec::RunResult{.exitCode = 0, .out = std::move(out)};
    }

    // GoogleTest builds a new fixture for each test, so a test may remove configuration.php
    // without affecting the others.
    test::TempDir home;
};

// The hash in an UPDATE or INSERT differs on each run: the statement up to it, and after it.
void expectHashed(const std::string& statement, const std::string& before,
                  const std::string& after) {
    // ASSERT in a helper leaves only the helper; the calling test goes on.
    ASSERT_TRUE(statement.starts_with(before + "$2y$10$")) << statement;
    EXPECT_TRUE(statement.ends_with(after)) << statement;
    // A bcrypt hash has 60 characters: 7 for $2y$10$, 22 of salt and 31 of digest. With both ends
    // fixed, the length shows that nothing else stands between them.
    EXPECT_EQ(statement.size(), before.size() + 60 + after.size());
}

TEST_F(JoomlaUserAccounts, ResetFindsTheFirstSuperUserAndAnswersTheNewPasswordOnce) {
    exec::RecordingRunner recorder;
    recorder.answer({"mysql"}, said("chef\n"));
    // An empty name asks for the first member of group 8, which costs one SELECT before the
    // UPDATE.
    auto reset = resetJoomlaAdminPassword(site(), "");
    ASSERT_TRUE(reset) << reset.error().error;
    const auto statements = recorder.inputs();
    ASSERT_EQ(statements.size(), 2u);
    EXPECT_EQ(statements[0],
              "SELECT u.username FROM `jdb`.`jx_users` u INNER JOIN `jdb`.`jx_user_usergroup_map` "
              "m ON u.id = m.user_id WHERE m.group_id = 8 LIMIT 1");
    // ROW_COUNT() belongs to the connection, so it has to travel in the same client run as the
    // UPDATE it counts.
    expectHashed(statements[1], "UPDATE `jdb`.`jx_users` SET password='",
                 "' WHERE username='chef'; SELECT ROW_COUNT();");
    EXPECT_EQ(reset->adminUsername, "chef");
    EXPECT_EQ(reset->newPassword.size(), 24u);
    // The 64 characters allowed here need no escaping in JSON, which is why the expected answer
    // below can be put together by plain concatenation.
    EXPECT_EQ(reset->newPassword.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(dumpJson(toJson(*reset)),
              R"({"new_password":")" + reset->newPassword + R"(","admin_username":"chef"})");

    // A given name is taken as it is; a name that changes no row is not found; no Super User
    // at all is refused before any password is made.
    exec::RecordingRunner named;
    // This is the answer to ROW_COUNT(): the UPDATE ran but matched no row, which becomes the 404.
    named.answer({"mysql"}, said("0\n"));
    reset = resetJoomlaAdminPassword(site(), "o'hara");
    ASSERT_FALSE(reset);
    EXPECT_EQ(reset.error().status, 404);
    EXPECT_EQ(reset.error().error, "user_not_found");
    EXPECT_EQ(reset.error().message, "Benutzer nicht gefunden");
    // With a name given there is no SELECT, only the UPDATE, and the quote in o'hara is doubled
    // inside the SQL string.
    ASSERT_EQ(named.inputs().size(), 1u);
    EXPECT_TRUE(named.inputs()[0].ends_with("' WHERE username='o''hara'; SELECT ROW_COUNT();"));

    exec::RecordingRunner none;
    reset = resetJoomlaAdminPassword(site(), "");
    ASSERT_FALSE(reset);
    EXPECT_EQ(reset.error().error, "no admin user found");
    EXPECT_EQ(reset.error().message, "Kein Admin-User gefunden");
    // Only the SELECT ran; its empty answer ends the reset.
    EXPECT_EQ(none.inputs().size(), 1u);
}

TEST_F(JoomlaUserAccounts, ListGivesEveryValueAsTheClientPrintedIt) {
    exec::RecordingRunner recorder;
    // The values stay text: block is "0" and a NULL printed by the client is the string "NULL".
    // The second line has too few columns and is dropped.
    recorder.answer({"mysql"}, said("7\tChef\tchef\tc@x.test\t0\t2024-01-02 03:04:05\tNULL\t"
                                    "Super Users, Registered\nshort\tline\n"));
    auto users = listJoomlaUsers(site());
    ASSERT_TRUE(users) << users.error().error;
    ASSERT_EQ(users->size(), 1u);
    EXPECT_EQ(dumpJson(toJson((*users)[0])),
              R"({"id":"7","name":"Chef","username":"chef","email":"c@x.test","block":"0",)"
              R"("registerDate":"2024-01-02 03:04:05","lastvisitDate":"NULL",)"
              R"("groups":"Super Users, Registered"})");
    // The LEFT JOINs keep users who belong to no group, and GROUP BY folds a user's several groups
    // into one row.
    EXPECT_EQ(recorder.inputs(),
              Statements{"SELECT u.id, u.name, u.username, u.email, u.block, u.registerDate, "
                         "u.lastvisitDate, GROUP_CONCAT(g.title SEPARATOR ', ') AS groups FROM "
                         "`jdb`.`jx_users` u LEFT JOIN `jdb`.`jx_user_usergroup_map` m ON u.id = "
                         "m.user_id LEFT JOIN `jdb`.`jx_usergroups` g ON m.group_id = g.id GROUP "
                         "BY u.id ORDER BY u.id"});

    recorder.answer({"mysql"}, exec::RunResult{.exitCode = 1, .err = "denied\n"});
    users = listJoomlaUsers(site());
    ASSERT_FALSE(users);
    // The technical text joins the client's exit status with its error output, without the
    // trailing line break; the message is the German text for the user.
    EXPECT_EQ(users.error().error, "mysql: exit status 1: denied");
    EXPECT_EQ(users.error().message, "Benutzer konnten nicht gelesen werden");
}

TEST_F(JoomlaUserAccounts, CreateInsertsTheUserThenItsGroup) {
    exec::RecordingRunner recorder;
    // The same answer serves all the client runs of this call, but only the id lookup makes use of
    // it.
    recorder.answer({"mysql"}, said("42\n"));
    auto created = createJoomlaUser(
        site(), {.name = "O'Brien \\ Co", .username = "ob", .email = "o@x.test", .password = "pw"});
    ASSERT_TRUE(created) << created.error().error;
    EXPECT_EQ(dumpJson(toJson(*created)), R"({"user_id":"42","username":"ob"})");
    const auto statements = recorder.inputs();
    ASSERT_EQ(statements.size(), 3u);
    // The quote and the backslash in the name are both doubled, as MySQL treats each as special in
    // a string. The end of the statement holds the current time and cannot be written down here,
    // so its own last 34 characters are passed in and checked below: 7 up to the date, 19 for the
    // date and time, 8 after it.
    expectHashed(statements[0],
                 "INSERT INTO `jdb`.`jx_users` (name, username, email, password, block, "
                 "registerDate, params) VALUES ('O''Brien \\\\ Co', 'ob', 'o@x.test', '",
                 statements[0].substr(statements[0].size() - 34));
    // After the hash: unblocked, registered now (local time), no parameters.
    EXPECT_TRUE(statements[0].substr(statements[0].size() - 34).starts_with("', 0, '20"));
    EXPECT_TRUE(statements[0].ends_with("', '{}')"));
    // Each statement is a separate client run, so the new id is looked up by username, and the
    // highest id wins if the name occurs more than once.
    EXPECT_EQ(statements[1],
              "SELECT id FROM `jdb`.`jx_users` WHERE username='ob' ORDER BY id DESC LIMIT 1");
    // No group given: Registered.
    EXPECT_EQ(statements[2],
              "INSERT INTO `jdb`.`jx_user_usergroup_map` (user_id, group_id) VALUES (42, 2)");

    // An id that does not read back maps no group and answers an empty id.
    exec::RecordingRunner silent;
    created = createJoomlaUser(site(), {.username = "ob", .password = "pw", .groupId = 8});
    ASSERT_TRUE(created);
    EXPECT_EQ(created->userId, "");
    // The INSERT and the lookup ran. The empty lookup leaves no id to map, so the requested group
    // 8 is not used, yet the call succeeds.
    EXPECT_EQ(silent.inputs().size(), 2u);

    exec::RecordingRunner failing;
    failing.answer({"mysql"}, exec::RunResult{.exitCode = 1, .err = "duplicate\n"});
    created = createJoomlaUser(site(), {.username = "ob", .password = "pw"});
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message, "Benutzer konnte nicht erstellt werden");
    // A failed INSERT ends the call before the lookup.
    EXPECT_EQ(failing.inputs().size(), 1u);
    // bcrypt takes at most 72 bytes, so 73 are refused instead of being cut short.
    created = createJoomlaUser(site(), {.username = "ob", .password = std::string(73, 'x')});
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message, "Passwort-Hash konnte nicht erstellt werden");
}

TEST_F(JoomlaUserAccounts, DeleteKeepsTheLastSuperUser) {
    // The first count covers all Super Users, the second tells whether user 5 is one of them. Both
    // are asked before anything is deleted.
    const Statements counts = {
        "SELECT COUNT(*) FROM `jdb`.`jx_user_usergroup_map` WHERE group_id=8",
        "SELECT COUNT(*) FROM `jdb`.`jx_user_usergroup_map` WHERE user_id=5 AND group_id=8"};
    // The group and key rows go first and the user's own row last.
    const Statements deletes = {"DELETE FROM `jdb`.`jx_user_usergroup_map` WHERE user_id=5",
                                "DELETE FROM `jdb`.`jx_user_keys` WHERE user_id='5'",
                                "DELETE FROM `jdb`.`jx_users` WHERE id=5"};
    {
        exec::RecordingRunner recorder;
        // This answers both counts: there is one Super User and it is user 5, so the call stops
        // before the first DELETE.
        recorder.answer({"mysql"}, said("1\n"));
        auto deleted = deleteJoomlaUser(site(), 5);
        ASSERT_FALSE(deleted);
        EXPECT_EQ(deleted.error().status, 400);
        EXPECT_EQ(deleted.error().error, "cannot delete last super user");
        EXPECT_EQ(recorder.inputs(), counts);
    }
    {
        // Counts that cannot be read block nothing; only the user's own row answers.
        exec::RecordingRunner recorder;
        recorder.answer({"mysql"}, exec::RunResult{.exitCode = 1, .err = "gone\n"});
        auto deleted = deleteJoomlaUser(site(), 5);
        ASSERT_FALSE(deleted);
        EXPECT_EQ(deleted.error().status, 500);
        EXPECT_EQ(deleted.error().message, "Benutzer konnte nicht gelöscht werden");
        // All five statements are expected although every one of them fails: a failed count or
        // side table does not stop the sequence, and the error comes from the last DELETE.
        Statements all = counts;
        all.insert(all.end(), deletes.begin(), deletes.end());
        EXPECT_EQ(recorder.inputs(), all);
    }
    exec::RecordingRunner recorder;
    // With two Super Users, user 5 may go although he is one: two counts and three deletes make
    // five.
    recorder.answer({"mysql"}, said("2\n"));
    EXPECT_TRUE(deleteJoomlaUser(site(), 5));
    EXPECT_EQ(recorder.inputs().size(), 5u);
}

TEST_F(JoomlaUserAccounts, SetPasswordAndTheUnreadableConfiguration) {
    exec::RecordingRunner recorder;
    // No answer is set up, and an empty successful run is enough. Unlike the reset, this statement
    // does not ask for ROW_COUNT(), so success says only that the client ran without error.
    ASSERT_TRUE(setJoomlaUserPassword(site(), 9, "neu"));
    ASSERT_EQ(recorder.inputs().size(), 1u);
    expectHashed(recorder.inputs()[0], "UPDATE `jdb`.`jx_users` SET password='", "' WHERE id=9");
    recorder.answer({"mysql"}, exec::RunResult{.exitCode = 1});
    auto set = setJoomlaUserPassword(site(), 9, "neu");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message, "Passwort konnte nicht geändert werden");

    std::filesystem::remove(home / "public_html/configuration.php");
    // A new recorder starts with no calls, so the last check sees only those made after the file
    // was removed.
    exec::RecordingRunner none;
    const std::string unreadable = "configuration.php konnte nicht gelesen werden";
    EXPECT_EQ(resetJoomlaAdminPassword(site(), "x").error().message, unreadable);
    EXPECT_EQ(listJoomlaUsers(site()).error().message, unreadable);
    // Even an empty user gets the configuration error, so the file is read before a password is
    // hashed.
    EXPECT_EQ(createJoomlaUser(site(), {}).error().message, unreadable);
    EXPECT_EQ(deleteJoomlaUser(site(), 1).error().message, unreadable);
    EXPECT_EQ(setJoomlaUserPassword(site(), 1, "x").error().message, unreadable);
    // The configuration is read before any client is started, so none of the five functions
    // launches a process.
    EXPECT_TRUE(none.calls().empty());
}

}  // namespace
}  // namespace tamrel::joomla
