// The MariaDB database routes against a real server: a database with its own account created,
// listed, given a new password and deleted; the grant that covers one database alone; a failed
// creation that keeps a database's tables; and the refusals of the server's own databases and
// accounts, after which root still reaches the server through its socket.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/agent_suite.hpp"
#include "support/database_servers.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Quotes, backslashes and a statement's end: all must reach the server as one password.
const std::string trickyPassword = "it's \\ a \"pass\"; DROP DATABASE x; --\\'";

// The server and the agent are shared by all tests here and most databases are left in place, so
// each test uses names of its own.
class MariaDBRoutesTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startMariaDB();
        startAgent();
    }

    // The default password has only four characters, which the test with the password policy
    // relies on.
    static HttpResponse create(const std::string& db, const std::string& user,
                               const std::string& password = "pw-1") {
        return client->post("/api/v1/databases",
                            {{"db_name", db}, {"db_user", user}, {"db_password", password}});
    }
    // The account to delete is named in the body, because the path carries only the database.
    static HttpResponse remove(const std::string& db, const std::string& user) {
        return client->send({.method = "DELETE",
                             .path = "/api/v1/databases/" + db,
                             .json = Json{{"db_user", user}}});
    }
    static HttpResponse changePassword(const std::string& db, const std::string& user,
                                       const std::string& password) {
        return client->put("/api/v1/databases/" + db + "/password",
                           {{"db_user", user}, {"db_password", password}});
    }
    // The name is used as a LIKE pattern, in which an underscore matches any character. A false
    // result is therefore reliable, while a true one could come from a similar name; the callers
    // here all expect false.
    static bool databaseExists(const std::string& db) {
        return !mysqlRoot("SHOW DATABASES LIKE '" + db + "'").empty();
    }
    static bool rootStillAnswers() { return mysqlRoot("SELECT 1") == "1\n"; }
};

TEST_F(MariaDBRoutesTest, ADatabaseLivesThroughItsRoutes) {
    HttpResponse made = create("shop", "shop_user", trickyPassword);
    ASSERT_EQ(made.status, 201) << made.body;
    // The whole object is compared, so a password echoed back in the answer would fail the test.
    EXPECT_EQ(made.json()["data"], (Json{{"db_name", "shop"}, {"db_user", "shop_user"}}));
    EXPECT_EQ(made.json()["message"], "Datenbank erfolgreich angelegt");
    // Creating a table proves more than the login: the account also has rights in its database.
    exec::RunResult login = mysqlAs("shop_user", trickyPassword, "shop", "CREATE TABLE t (i INT)");
    ASSERT_TRUE(login.ok()) << login.err;

    HttpResponse list = client->get("/api/v1/databases");
    ASSERT_EQ(list.status, 200);
    EXPECT_THAT(list.json()["data"], Contains("shop"));
    EXPECT_THAT(list.json()["data"], Not(Contains("mysql")));

    HttpResponse changed = changePassword("shop", "shop_user", "new'pass\\");
    ASSERT_EQ(changed.status, 200) << changed.body;
    // The old password must stop working; a change that only added a second way in would pass the
    // next check alone.
    EXPECT_FALSE(mysqlAs("shop_user", trickyPassword, "shop", "SELECT 1").ok());
    EXPECT_TRUE(mysqlAs("shop_user", "new'pass\\", "shop", "SELECT 1").ok());

    // The second round deletes what is already gone and must get the same answer, so a caller can
    // repeat the request.
    for (int round = 0; round < 2; ++round) {
        HttpResponse deleted = remove("shop", "shop_user");
        EXPECT_EQ(deleted.status, 200) << deleted.body;
        EXPECT_EQ(deleted.json()["message"], "Datenbank erfolgreich gelöscht");
    }
    EXPECT_FALSE(databaseExists("shop"));
    EXPECT_EQ(mysqlRoot("SELECT COUNT(*) FROM mysql.user WHERE User = 'shop_user'"), "0\n");
}

TEST_F(MariaDBRoutesTest, AnUnderscoreInTheNameGrantsThatDatabaseAlone) {
    // This name differs from web1_shop only where the underscore stands. A grant on the unescaped
    // name would treat the underscore as a wildcard and cover this database too.
    mysqlRoot(
        "CREATE DATABASE web1xshop; CREATE TABLE web1xshop.secret (s TEXT); "
        "INSERT INTO web1xshop.secret VALUES ('other customer')");
    ASSERT_EQ(create("web1_shop", "web1_shop").status, 201);
    EXPECT_TRUE(mysqlAs("web1_shop", "pw-1", "web1_shop", "CREATE TABLE t (i INT)").ok());
    // No default database is chosen, so the error has to come from reading the table itself.
    exec::RunResult other = mysqlAs("web1_shop", "pw-1", "", "SELECT * FROM web1xshop.secret");
    EXPECT_FALSE(other.ok());
    EXPECT_THAT(other.err, HasSubstr("denied"));
    EXPECT_EQ(remove("web1_shop", "web1_shop").status, 200);
}

TEST_F(MariaDBRoutesTest, AFailedCreationKeepsTheTablesOfADatabaseThatExisted) {
    ASSERT_EQ(create("kept", "kept_user").status, 201);
    mysqlRoot("CREATE TABLE kept.orders (i INT); INSERT INTO kept.orders VALUES (7)");
    // The server's password policy now refuses the account's short password, so the user step of
    // the same creation run again fails.
    mysqlRoot("INSTALL SONAME 'simple_password_check'");
    // The database exists already, so the call gets past that step and fails at the account; the
    // error text names the step.
    HttpResponse failed = create("kept", "kept_user");
    EXPECT_EQ(failed.status, 500) << failed.body;
    EXPECT_THAT(failed.json()["error"].get<std::string>(), HasSubstr("CREATE USER: mysql: "));
    // Cleaning up after a failure may remove only what the same call created. Dropping the
    // database regardless would lose this row.
    EXPECT_EQ(mysqlRoot("SELECT i FROM kept.orders"), "7\n");

    // A database made by the failing call goes again, and so does its new account.
    EXPECT_EQ(create("fresh_db", "fresh_user", "short").status, 500);
    // The policy holds for the whole server, so it has to go before other tests create accounts
    // with short passwords. The checks since it was installed are EXPECT and not ASSERT, so a
    // failed one does not leave the test ahead of this line.
    mysqlRoot("UNINSTALL SONAME 'simple_password_check'");
    EXPECT_FALSE(databaseExists("fresh_db"));
    EXPECT_EQ(mysqlRoot("SELECT COUNT(*) FROM mysql.user WHERE User = 'fresh_user'"), "0\n");
}

TEST_F(MariaDBRoutesTest, APasswordChangeActsOnlyOnTheAccountOfThatDatabase) {
    ASSERT_EQ(create("alpha", "alpha_user", "alpha-pw").status, 201);
    ASSERT_EQ(create("beta", "beta_user", "beta-pw").status, 201);
    // The account exists but belongs to the other database, so its name alone must not be enough
    // to change its password.
    HttpResponse foreign = changePassword("alpha", "beta_user", "taken-over");
    EXPECT_EQ(foreign.status, 500) << foreign.body;
    EXPECT_EQ(foreign.json()["message"], "Passwort konnte nicht geändert werden");
    // The old password still logging in shows that nothing was changed before the error was
    // returned.
    EXPECT_TRUE(mysqlAs("beta_user", "beta-pw", "beta", "SELECT 1").ok());

    HttpResponse missing = changePassword("alpha", "nobody", "x");
    EXPECT_EQ(missing.status, 500);
}

TEST_F(MariaDBRoutesTest, BadNamesAreRefusedBeforeAnythingIsCreated) {
    // A pair of names with the answer expected for it. The 65 letters are one more than the 64
    // characters MariaDB allows for a database name.
    struct Case {
        std::string db, user;
        int status;
        std::string error;
    } cases[] = {
        {"pg", "pg_user", 400, "invalid db_name"},
        {"shop-1", "u", 400, "invalid db_name"},
        {std::string(65, 'a'), "u", 400, "invalid db_name"},
        {"ok_db", "bad-user", 400, "invalid db_user"},
    };
    for (const Case& c : cases) {
        HttpResponse r = create(c.db, c.user);
        EXPECT_EQ(r.status, c.status) << c.db;
        EXPECT_EQ(r.json()["error"], c.error) << c.db;
    }
    EXPECT_FALSE(databaseExists("pg"));
    // Here the database name is valid and only the user is bad, so both names must be checked
    // before the database is created.
    EXPECT_FALSE(databaseExists("ok_db"));
    // A user name of 64 characters is still accepted.
    EXPECT_EQ(create("long_user_db", std::string(64, 'u')).status, 201);
    // An empty password is turned down as a bad request body, not as a bad name.
    HttpResponse empty = client->post("/api/v1/databases",
                                      {{"db_name", "x"}, {"db_user", "y"}, {"db_password", ""}});
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(empty.json()["message"], "Invalid request body");
}

TEST_F(MariaDBRoutesTest, TheServersOwnDatabasesAndAccountsAreRefusedInAnyCase) {
    // The account admin2 has rights on custdb like a customer's own, but also a global privilege,
    // and that must be enough to refuse it.
    mysqlRoot(
        "CREATE USER 'admin2'@'localhost' IDENTIFIED BY 'a'; "
        "GRANT RELOAD ON *.* TO 'admin2'@'localhost'; CREATE DATABASE custdb; "
        "GRANT ALL ON custdb.* TO 'admin2'@'localhost'");
    // The Priv column also holds the password hash, so a changed password would show in the
    // comparison just as a changed right would.
    std::string before = mysqlRoot(
        "SELECT User, Host, Priv FROM mysql.global_priv ORDER BY User, Host; SHOW DATABASES");
    for (std::string db : {"mysql", "MYSQL", "Information_Schema", "performance_schema", "sys",
                           "phpmyadmin", "MariaDB"}) {
        EXPECT_EQ(create(db, "cust1").status, 403) << db;
        EXPECT_EQ(remove(db, "cust1").status, 403) << db;
        EXPECT_EQ(changePassword(db, "cust1", "x").status, 403) << db;
        // The upload contains no file, which by itself would be answered with 400. Getting 403
        // shows that the name is checked first.
        HttpRequest upload{.method = "POST",
                           .path = "/api/v1/databases/" + db + "/import",
                           .body = "--b\r\n--b--\r\n",
                           .contentType = "multipart/form-data; boundary=b"};
        EXPECT_EQ(client->send(upload).status, 403) << db;
    }
    // The database in these calls is an ordinary one, so the refusal can only be due to the
    // account.
    for (std::string user : {"root", "ROOT", "mysql", "admin2"}) {
        HttpResponse made = create("custdb", user);
        EXPECT_EQ(made.status, 403) << user;
        EXPECT_EQ(made.json()["error"], "system account");
        EXPECT_EQ(remove("custdb", user).status, 403) << user;
        EXPECT_EQ(changePassword("custdb", user, "x").status, 403) << user;
    }
    EXPECT_EQ(changePassword("custdb", "mariadb.sys", "x").status, 403);
    // The query must stay the same as the one above, or the two results could not be compared.
    EXPECT_EQ(before, mysqlRoot("SELECT User, Host, Priv FROM mysql.global_priv ORDER BY User, "
                                "Host; SHOW DATABASES"));
    // Unchanged rows do not show that a login works, so root is tried as well.
    EXPECT_TRUE(rootStillAnswers());
}

}  // namespace
}  // namespace tamrel::test
