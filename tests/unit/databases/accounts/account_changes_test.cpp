/*
 * Checks which mysql client calls the account functions make, in which order, and how they report
 * a refusal. A recording runner stands in for the client: a test scripts answers for chosen
 * argument lists, calls one account function, then compares the recorded calls and standard input.
 * Calls without a scripted answer count as successful, so a test scripts only the output or
 * failure it is about.
 */
#include "databases/accounts/account_changes.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"

namespace tamrel::databases {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// A database whose name holds a grant wildcard, so the escaped and the plain form differ.
const AccountOfDatabase shopAccount{.database = "shop_db", .user = "shop_u", .host = "localhost"};

// With no statement among the arguments, the client reads it from standard input. That keeps a
// password out of the process list.
const Args mysqlStdin = {"mysql"};
// Each row is 1 for the escaped form and 0 for the plain one, escaped first. Four backslashes here
// are two in the statement, which the SQL string literal reads as one.
const Args formsQuery = {
    "mysql", "-N", "-B", "-e",
    "SELECT Db = 'shop\\\\_db' FROM mysql.db WHERE User = 'shop_u' AND Host = 'localhost' AND "
    "Db IN ('shop\\\\_db', 'shop_db') ORDER BY 1 DESC"};
// An unescaped underscore in a grant matches any single character, so the plain form would also
// cover a database such as shopXdb. Inside backticks a backslash is no escape character, so one is
// enough.
const Args grantBoth = {"mysql", "-e",
                        "GRANT SELECT, INSERT ON `shop\\_db`.* TO 'shop_u'@'localhost'"};
const Args flush = {"mysql", "-e", "FLUSH PRIVILEGES"};
// Whether the account exists already: creation never takes over one.
const Args accountQuery = {
    "mysql", "-N", "-B", "-e",
    "SELECT 1 FROM mysql.user WHERE BINARY User = 'shop_u' AND BINARY Host = 'localhost'"};

Args mysqlStep(std::string statement) {
    return {"mysql", "-e", std::move(statement)};
}

// The messages passed in end in a newline as the client's would, while the expected error texts
// have none.
exec::RunResult clientSays(std::string said) {
    return exec::RunResult{.exitCode = 1, .err = std::move(said)};
}

TEST(AccountChanges, CreateGivesThePasswordOnStandardInputAndDropsAnAccountItCouldNotGrant) {
    {
        // The unscripted account query returns no rows, which reads as an account that does not
        // exist yet. Inputs share their index with the calls, so input 1 belongs to the CREATE
        // USER call, where the quote in the password is doubled.
        exec::RecordingRunner recorder;
        ASSERT_TRUE(createDatabaseAccount(shopAccount, "it's secret", {"SELECT", "INSERT"}));
        EXPECT_EQ(recorder.calls(), (Calls{accountQuery, mysqlStdin, grantBoth, flush}));
        EXPECT_EQ(recorder.inputs()[1],
                  "CREATE USER 'shop_u'@'localhost' IDENTIFIED BY 'it''s secret';\n");
    }
    exec::RecordingRunner recorder;
    // The account is created before the grant is tried, so a refused grant would leave a usable
    // login behind; the DROP USER takes it back. No flush follows.
    recorder.answer(grantBoth, clientSays("ERROR 1044: Access denied\n"));
    auto refused = createDatabaseAccount(shopAccount, "secret", {"SELECT", "INSERT"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status, 500);
    EXPECT_EQ(refused.error().message, "Berechtigungen konnten nicht gesetzt werden");
    EXPECT_EQ(refused.error().error,
              "mysql step \"GRANT SELECT, INSERT ON `shop\\\\_db`.* TO 'shop_u'@'localhost'\": "
              "exit status 1: ERROR 1044: Access denied");
    EXPECT_EQ(recorder.calls(), (Calls{accountQuery, mysqlStdin, grantBoth,
                                       mysqlStep("DROP USER IF EXISTS 'shop_u'@'localhost'")}));
}

// Every stored form of the grant goes; an account without one gets the REVOKE of the escaped
// form, which the server refuses, so nothing changes.
TEST(AccountChanges, GrantChangesAndDropsRevokeEveryStoredFormFirst) {
    const Args revokeEscaped =
        mysqlStep("REVOKE ALL PRIVILEGES ON `shop\\_db`.* FROM 'shop_u'@'localhost'");
    const Args revokePlain =
        mysqlStep("REVOKE ALL PRIVILEGES ON `shop_db`.* FROM 'shop_u'@'localhost'");
    const Args drop = mysqlStep("DROP USER IF EXISTS 'shop_u'@'localhost'");
    struct Case {
        const char* name;
        bool drop;
        std::string formsHeld;
        Args failing;  // empty: every statement succeeds
        Calls calls;
        std::string error;
    };
    // The rows held decide the revokes: "1\n0\n" gives the escaped form, then the plain one, while
    // "0\n" gives only the plain one. In the last case neither the drop nor the flush may follow
    // the failed revoke.
    const Case cases[] = {
        {"both forms replaced",
         false,
         "1\n0\n",
         {},
         {formsQuery, revokeEscaped, revokePlain, grantBoth, flush},
         ""},
        {"plain form only", false, "0\n", {}, {formsQuery, revokePlain, grantBoth, flush}, ""},
        {"drop without a grant", true, "", {}, {formsQuery, revokeEscaped, drop, flush}, ""},
        {"refused revoke stops the steps",
         true,
         "",
         revokeEscaped,
         {formsQuery, revokeEscaped},
         "exit status 1: ERROR 1141: There is no such grant"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec::RecordingRunner recorder;
        recorder.answer(formsQuery, exec::RunResult{.exitCode = 0, .out = c.formsHeld});
        if (!c.failing.empty()) {
            recorder.answer(c.failing, clientSays("ERROR 1141: There is no such grant\n"));
        }
        Result<void> changed = c.drop ? dropDatabaseAccount(shopAccount)
                                      : replaceAccountGrants(shopAccount, {"SELECT", "INSERT"});
        EXPECT_EQ(changed ? "" : changed.error().text(), c.error);
        EXPECT_EQ(recorder.calls(), c.calls);
    }
}

// The grant query comes first and decides: no rows means the account does not belong to this
// database, and no further statement is sent, so one database's owner cannot reset another's
// account.
TEST(AccountChanges, APasswordIsResetOnlyForAnAccountOfTheDatabase) {
    {
        exec::RecordingRunner recorder;
        recorder.answer(formsQuery, exec::RunResult{.exitCode = 0, .out = ""});
        auto refused = resetAccountPassword(shopAccount, "new");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(),
                  "mysql: account 'shop_u'@'localhost' holds no grant on database shop_db");
        EXPECT_EQ(recorder.calls(), Calls{formsQuery});
    }
    exec::RecordingRunner recorder;
    recorder.answer(formsQuery, exec::RunResult{.exitCode = 0, .out = "1\n"});
    // The password is n\ew' with one backslash. In the statement both the backslash and the quote
    // are doubled, and the third quote closes the literal.
    ASSERT_TRUE(resetAccountPassword(shopAccount, "n\\ew'"));
    EXPECT_EQ(recorder.calls(), (Calls{formsQuery, mysqlStdin, flush}));
    EXPECT_EQ(recorder.inputs()[1], "ALTER USER 'shop_u'@'localhost' IDENTIFIED BY 'n\\\\ew''';\n");
}

}  // namespace
}  // namespace tamrel::databases
