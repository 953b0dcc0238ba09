/*
 * Pins the exact SQL text, argument lists and error texts that the MariaDB and PostgreSQL helpers
 * produce. The quoting tests compare strings alone. The runner tests construct a RecordingRunner
 * before calling a helper; it is not passed in, so its being alive is what makes the helper's
 * commands land in its list of calls. Input that fails validation must be refused before a command
 * is recorded.
 */
#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/mariadb/mysql_client.hpp"
#include "databases/postgres.hpp"
#include "databases/system_names.hpp"

namespace tamrel::databases {
namespace {

// A literal doubles both quotes and backslashes, so \' becomes \\''. A grant name leaves those two
// alone but puts a backslash before _ and %, which MariaDB reads as wildcards in a GRANT's
// database name, and doubles the backtick: 50%`x becomes 50\%``x.
TEST(MySQLQuoting, EscapesLiteralsAndNames) {
    struct Case {
        std::string_view in, literal, grantName;
    } cases[] = {
        {"O'Brien", "O''Brien", "O'Brien"}, {"a\\b", "a\\\\b", "a\\b"},
        {"\\'", "\\\\''", "\\'"},           {"web1_shop", "web1_shop", "web1\\_shop"},
        {"50%`x", "50%`x", "50\\%``x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mariadb::escapeSQLString(c.in), c.literal) << c.in;
        EXPECT_EQ(mariadb::grantDatabaseName(c.in), c.grantName) << c.in;
    }
    // Outside a grant the underscore is no wildcard, so only the backtick is doubled here.
    EXPECT_EQ(mariadb::quoteIdentifierBody("a`b_c"), "a``b_c");
}

TEST(MySQLRunners, ErrorTextsQuoteTheStatementButNeverAPassword) {
    exec::RecordingRunner recorder;
    // This one answer serves both runs below, so their error texts differ only by what each runner
    // adds.
    recorder.answer({"mysql"}, exec::RunResult{.exitCode = 1, .err = "ERROR 1064\n"});
    auto query = mariadb::runMySQLQuery("SELECT \"x\"");
    ASSERT_FALSE(query);
    EXPECT_EQ(query.error().text(), "mysql query \"SELECT \\\"x\\\"\": exit status 1: ERROR 1064");
    auto stmt = mariadb::runMySQLStmtStdin("ALTER USER 'a'@'localhost' IDENTIFIED BY 'secret'");
    ASSERT_FALSE(stmt);
    // The statement is left out of this error because it can hold a password, unlike the query
    // error above, which quotes it.
    EXPECT_EQ(stmt.error().text(), "mysql: exit status 1: ERROR 1064");
    // The argument list is the bare program name, so the password does not show up in a process
    // listing.
    EXPECT_EQ(recorder.calls().back(), std::vector<std::string>{"mysql"});
}

TEST(PostgresProvisioning, ChecksInOrderAndQuotesEverything) {
    // The row with role r-1 also has an empty password and still reports the role, which fixes the
    // order of those two checks. The long name consists of permitted letters, so its length alone
    // gets it refused. The NUL row passes its length of 3, since a view built from the bare
    // literal would end at the NUL and hold just "a".
    struct Case {
        std::string_view database, role, password, error;
    } refused[] = {
        {"shop-1", "r", "pw", "invalid database name"},
        {std::string_view("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"), "r",
         "pw", "invalid database name"},
        {"shop", "r-1", "", "invalid role name"},
        {"shop", "r", "", "invalid password"},
        {"shop", "r", "a\nb", "invalid password"},
        {"shop", "r", "a\rb", "invalid password"},
        {"shop", "r", std::string_view("a\0b", 3), "invalid password"},
    };
    for (const Case& c : refused) {
        auto scripts = buildPGProvisionSQL(c.database, c.role, c.password);
        ASSERT_FALSE(scripts) << c.database << " " << c.role;
        EXPECT_EQ(scripts.error().text(), c.error);
    }

    auto scripts =
        buildPGProvisionSQL("Shop", "ShopOwner_with_a_name_of_40_characters__", "it's\\x");
    ASSERT_TRUE(scripts);
    // The role comes first because CREATE DATABASE names it as owner. Double quotes keep the
    // capitals, which PostgreSQL would otherwise fold to lower case. In the password the quote is
    // doubled but the backslash stays single, unlike in the MariaDB literal.
    EXPECT_EQ(scripts->first,
              "CREATE ROLE \"ShopOwner_with_a_name_of_40_characters__\" LOGIN PASSWORD 'it''s\\x' "
              "NOSUPERUSER NOCREATEDB NOCREATEROLE;\n"
              "CREATE DATABASE \"Shop\" OWNER \"ShopOwner_with_a_name_of_40_characters__\";\n"
              "REVOKE CONNECT ON DATABASE \"Shop\" FROM PUBLIC;\n");
    // These statements form a second script because a schema belongs to one database, so they have
    // to run while connected to the new one.
    EXPECT_EQ(scripts->second,
              "REVOKE ALL ON SCHEMA public FROM PUBLIC;\n"
              "GRANT ALL ON SCHEMA public TO \"ShopOwner_with_a_name_of_40_characters__\";\n");
}

TEST(PostgresRunner, PassesTheDatabaseOnlyWhenGivenAndNothingRunsForBadNames) {
    exec::RecordingRunner recorder;
    ASSERT_TRUE(runPGSuperuser({}, "", "SELECT 1;\n"));
    ASSERT_TRUE(runPGSuperuser({}, "shop", "SELECT 1;\n"));
    // Without ON_ERROR_STOP psql would carry on after a failed statement and could still exit with
    // 0.
    std::vector<std::string> base = {"sudo", "-u", "postgres", "psql", "-v", "ON_ERROR_STOP=1",
                                     "-qAt"};
    std::vector<std::string> withDb = base;
    withDb.insert(withDb.end(), {"-d", "shop"});
    EXPECT_EQ(recorder.calls(), (std::vector<std::vector<std::string>>{base, withDb}));

    // The database name is valid here, so the bad role name alone must stop the call before the
    // drop.
    EXPECT_EQ(dropPGDatabase({}, "shop", "a-b").error().text(), "invalid identifier");
    EXPECT_EQ(changePGPassword({}, "a b", "pw").error().text(), "invalid role name");
    EXPECT_EQ(changePGPassword({}, "ab", "").error().text(), "invalid password");
    EXPECT_EQ(provisionPGDatabase({}, "shop", "ab", "x\ny").error().text(), "invalid password");
    // Still the two runs from above: none of the four refusals started a command.
    EXPECT_EQ(recorder.calls().size(), 2u);
}

TEST(SystemNames, RecogniseTheServersOwnDatabasesInAnyCase) {
    for (std::string_view name : {"mysql", "MySQL", "INFORMATION_SCHEMA", "performance_schema",
                                  "Sys", "phpMyAdmin", "mariadb"}) {
        EXPECT_TRUE(isSystemMariaDBDatabase(name)) << name;
    }
    // Names that merely begin with a system name, such as mysql2 and sys_, show that the whole
    // name is compared.
    for (std::string_view name : {"mysql2", "shop", "sys_", "pg"}) {
        EXPECT_FALSE(isSystemMariaDBDatabase(name)) << name;
    }
    for (std::string_view name : {"postgres", "Postgres", "TEMPLATE0", "template1"}) {
        EXPECT_TRUE(isSystemPGDatabase(name)) << name;
    }
    EXPECT_FALSE(isSystemPGDatabase("template2"));
}

}  // namespace
}  // namespace tamrel::databases
