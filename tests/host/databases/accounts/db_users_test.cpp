// Further accounts of MariaDB databases through the agent's routes against a real server: created
// at localhost, at "%" and at an IPv4 address with a subset of privileges, listed, changed, given
// a new password and deleted; grants that reach one database alone, also for names with "_";
// accounts granted in the older unescaped form still managed; bad input and the server's own
// databases and accounts refused with the host unchanged; and the limits of MariaDB accounts and
// PostgreSQL roles.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/agent_suite.hpp"
#include "support/database_servers.hpp"

namespace tamrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// Both database servers and the agent are started once and shared. Databases and accounts stay
// behind after a test, so each test works with names of its own. The helpers wrap one route each
// and hand back the plain response, and the tests then ask the servers directly whether the answer
// matches what was really done.
class DatabaseUsersTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startMariaDB();
        startPostgreSQL();
        startAgent();
    }

    // The main account gets this fixed password, which a later test uses to show that a refused
    // reset has left it alone.
    static HttpResponse createDatabase(const std::string& db, const std::string& user) {
        return client->post("/api/v1/databases",
                            {{"db_name", db}, {"db_user", user}, {"db_password", "main-pw"}});
    }
    static HttpResponse createUser(const std::string& db, const Json& body) {
        return client->post("/api/v1/databases/" + db + "/users", body);
    }
    static HttpResponse listUsers(const std::string& db) {
        return client->get("/api/v1/databases/" + db + "/users");
    }
    // The account name is part of the path and the host travels in the body. Without a host the
    // account at localhost is meant.
    static HttpResponse updateGrants(const std::string& db, const std::string& user,
                                     const Json& body) {
        return client->put("/api/v1/databases/" + db + "/users/" + user, body);
    }
    // The host goes into the query string here, and the caller passes it with its question mark.
    static HttpResponse deleteUser(const std::string& db, const std::string& user,
                                   const std::string& query = "") {
        return client->send(
            {.method = "DELETE", .path = "/api/v1/databases/" + db + "/users/" + user + query});
    }
    static HttpResponse resetPassword(const std::string& db, const std::string& user,
                                      const Json& body) {
        return client->post("/api/v1/databases/" + db + "/users/" + user + "/password", body);
    }
    static HttpResponse setLimits(const Json& body) {
        return client->post("/api/v1/databases/user-limits", body);
    }
    // Every account with its global privileges and limits, and every database-level grant.
    static std::string accountsAndGrants() {
        // The fixed order makes two snapshots comparable as plain text. The Priv column also holds
        // the authentication data, so a changed password shows up as well as a changed grant.
        return mysqlRoot(
            "SELECT User, Host, Priv FROM mysql.global_priv ORDER BY User, Host; "
            "SELECT User, Host, Db, Select_priv, Insert_priv FROM mysql.db ORDER BY User, Host, "
            "Db");
    }
    // The listed account of that name and host, or null.
    static Json listed(const std::string& db, const std::string& user, const std::string& host) {
        // A failed listing is recorded here, so it cannot pass unnoticed for an account that is
        // merely absent.
        HttpResponse list = listUsers(db);
        EXPECT_EQ(list.status, 200) << list.body;
        Json accounts = list.json()["data"];
        for (const Json& account : accounts) {
            if (account["username"] == user && account["host"] == host) return account;
        }
        return nullptr;
    }
};

TEST_F(DatabaseUsersTest, AnAccountLivesThroughItsRoutesAtEachKindOfHost) {
    ASSERT_EQ(createDatabase("shop", "shop_main").status, 201);
    mysqlRoot("CREATE TABLE shop.items (i INT); INSERT INTO shop.items VALUES (1)");

    // The password holds a quote, a backslash and a space, which only survive if they are escaped
    // on their way into SQL. The grants come in mixed case and with blanks around them: " select "
    // is answered as SELECT, and the order given is kept.
    HttpResponse made = createUser(
        "shop",
        {{"username", "reader"}, {"password", "it's \\ r"}, {"grants", {" select ", "Insert"}}});
    ASSERT_EQ(made.status, 201) << made.body;
    EXPECT_EQ(
        made.json()["data"],
        (Json{{"username", "reader"}, {"host", "localhost"}, {"grants", {"SELECT", "INSERT"}}}));
    EXPECT_EQ(made.json()["message"], "Datenbankbenutzer erfolgreich angelegt");
    // The login uses the password as it was sent, which shows that it was stored unchanged; the
    // refused DROP shows that the account holds no more than it was given.
    EXPECT_EQ(mysqlAs("reader", "it's \\ r", "shop", "SELECT i FROM items").out, "1\n");
    EXPECT_FALSE(mysqlAs("reader", "it's \\ r", "shop", "DROP TABLE items").ok());

    ASSERT_EQ(
        createUser(
            "shop",
            {{"username", "anywhere"}, {"password", "pw-a"}, {"host", "%"}, {"grants", {"select"}}})
            .status,
        201);
    ASSERT_EQ(createUser("shop", {{"username", "remote"},
                                  {"password", "pw-r"},
                                  {"host", "10.1.2.3"},
                                  {"grants", {"SELECT", "UPDATE", "DELETE"}}})
                  .status,
              201);
    // Through the socket, 'anywhere'@'%' is the account that logs in.
    EXPECT_TRUE(mysqlAs("anywhere", "pw-a", "shop", "SELECT i FROM items").ok());

    HttpResponse list = listUsers("shop");
    ASSERT_EQ(list.status, 200) << list.body;
    EXPECT_EQ(list.json()["message"], "OK");
    // The database's main account, reader, anywhere and remote. The main account holds all ten
    // privileges the routes allow, the others just what they asked for.
    EXPECT_EQ(list.json()["data"].size(), 4u);
    EXPECT_EQ(listed("shop", "shop_main", "localhost")["grants"].size(), 10u);
    EXPECT_EQ(listed("shop", "anywhere", "%")["grants"], Json({"SELECT"}));
    EXPECT_EQ(listed("shop", "remote", "10.1.2.3")["grants"], Json({"SELECT", "UPDATE", "DELETE"}));
    // A privilege outside the allowed ten is not listed.
    mysqlRoot("GRANT LOCK TABLES ON `shop`.* TO 'anywhere'@'%'");
    EXPECT_EQ(listed("shop", "anywhere", "%")["grants"], Json({"SELECT"}));

    // The new list replaces the old one and does not add to it: INSERT was granted before, is
    // missing here, and is refused afterwards.
    HttpResponse updated =
        updateGrants("shop", "reader", {{"grants", {"create", "drop", "select"}}});
    ASSERT_EQ(updated.status, 200) << updated.body;
    EXPECT_EQ(updated.json()["data"]["grants"], Json({"CREATE", "DROP", "SELECT"}));
    EXPECT_EQ(updated.json()["message"], "Berechtigungen erfolgreich aktualisiert");
    EXPECT_FALSE(mysqlAs("reader", "it's \\ r", "shop", "INSERT INTO items VALUES (2)").ok());
    EXPECT_TRUE(mysqlAs("reader", "it's \\ r", "shop", "CREATE TABLE t2 (i INT)").ok());

    // Again a quote and a backslash, now through the reset route. The old password must stop
    // working and the new one must work as sent.
    HttpResponse reset = resetPassword("shop", "reader", {{"password", "n'ew\\"}});
    ASSERT_EQ(reset.status, 200) << reset.body;
    EXPECT_EQ(reset.json()["message"], "Passwort erfolgreich geändert");
    EXPECT_FALSE(mysqlAs("reader", "it's \\ r", "shop", "SELECT 1").ok());
    EXPECT_TRUE(mysqlAs("reader", "n'ew\\", "shop", "SELECT 1").ok());

    HttpResponse deleted = deleteUser("shop", "remote", "?host=10.1.2.3");
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_EQ(deleted.json()["message"], "Datenbankbenutzer erfolgreich gelöscht");
    ASSERT_EQ(deleteUser("shop", "reader").status, 200);
    // Counts by name over all hosts, so it would also find an account left behind at another host.
    EXPECT_EQ(mysqlRoot("SELECT COUNT(*) FROM mysql.user WHERE User IN ('remote', 'reader')"),
              "0\n");
    EXPECT_TRUE(listed("shop", "reader", "localhost").is_null());

    // A second account of an existing name at that host is refused and changes nothing.
    std::string before = accountsAndGrants();
    // Password and grants both differ from the existing account's. Had the request gone on after
    // finding it, the snapshot would differ or the old login below would fail.
    HttpResponse twice = createUser(
        "shop", {{"username", "anywhere"}, {"password", "x"}, {"host", "%"}, {"grants", {"DROP"}}});
    EXPECT_EQ(twice.status, 409);
    EXPECT_EQ(twice.json()["error"], "database account anywhere@% already exists");
    EXPECT_EQ(twice.json()["message"], "Datenbankbenutzer existiert bereits");
    EXPECT_EQ(accountsAndGrants(), before);
    EXPECT_TRUE(mysqlAs("anywhere", "pw-a", "shop", "SELECT 1").ok());

    createDatabase("empty_db", "empty_main");
    // MariaDB finds a grant to revoke by the pattern as it was stored, so the underscore is
    // escaped here as well: the server reads `empty\_db`. With its only grant gone, the main
    // account drops out of the listing.
    mysqlRoot("REVOKE ALL PRIVILEGES ON `empty\\_db`.* FROM 'empty_main'@'localhost'");
    HttpResponse none = listUsers("empty_db");
    EXPECT_EQ(none.status, 200);
    // A database without accounts lists as an empty array and not as null.
    EXPECT_EQ(none.json()["data"], Json::array());
}

// In the database name of a GRANT an underscore stands for any one character. A grant on web1_shop
// written as it is would open web1xshop too, so the agent has to escape it.
TEST_F(DatabaseUsersTest, AnAccountOfADatabaseWithAnUnderscoreReachesNoOtherDatabase) {
    // The two names differ only where the underscore stands, so the other database is exactly what
    // an unescaped grant would reach.
    mysqlRoot(
        "CREATE DATABASE web1xshop; CREATE TABLE web1xshop.secret (s TEXT); "
        "INSERT INTO web1xshop.secret VALUES ('other customer'); CREATE DATABASE web1_shop");
    ASSERT_EQ(createUser("web1_shop",
                         {{"username", "web1_app"}, {"password", "pw"}, {"grants", {"SELECT"}}})
                  .status,
              201);
    // Changing the grants writes them anew, so the escaping has to hold on this route too and not
    // just at creation.
    ASSERT_EQ(updateGrants("web1_shop", "web1_app", {{"grants", {"SELECT", "INSERT"}}}).status,
              200);
    // Logs in without a default database and names the table in full, so the refusal is about the
    // table and not about choosing a database.
    exec::RunResult other = mysqlAs("web1_app", "pw", "", "SELECT * FROM web1xshop.secret");
    EXPECT_FALSE(other.ok());
    EXPECT_THAT(other.err, HasSubstr("denied"));
    EXPECT_TRUE(mysqlAs("web1_app", "pw", "web1_shop", "SELECT 1").ok());
    EXPECT_EQ(listed("web1_shop", "web1_app", "localhost")["grants"], Json({"SELECT", "INSERT"}));
    // The listing goes by the database's own name as well: the grant on web1_shop must not show
    // under the name its pattern resembles.
    EXPECT_TRUE(listed("web1xshop", "web1_app", "localhost").is_null());
}

TEST_F(DatabaseUsersTest, AnAccountGrantedInTheUnescapedFormIsStillManaged) {
    // The grant is written unescaped on purpose, so old_app can also open legacyxdb until its
    // grants are changed through the agent.
    mysqlRoot(
        "CREATE DATABASE legacy_db; CREATE DATABASE legacyxdb; "
        "CREATE USER 'old_app'@'localhost' IDENTIFIED BY 'old'; "
        "GRANT SELECT, INSERT ON `legacy_db`.* TO 'old_app'@'localhost'");
    EXPECT_EQ(listed("legacy_db", "old_app", "localhost")["grants"], Json({"SELECT", "INSERT"}));

    HttpResponse reset = resetPassword("legacy_db", "old_app", {{"password", "new"}});
    ASSERT_EQ(reset.status, 200) << reset.body;
    HttpResponse updated = updateGrants("legacy_db", "old_app", {{"grants", {"SELECT"}}});
    ASSERT_EQ(updated.status, 200) << updated.body;
    EXPECT_EQ(listed("legacy_db", "old_app", "localhost")["grants"], Json({"SELECT"}));
    // The change leaves the grant in the escaped form alone: the pattern's reach is gone.
    EXPECT_EQ(mysqlRoot("SELECT Db FROM mysql.db WHERE User = 'old_app'"), "legacy\\\\_db\n");
    // This login has the right password and would have worked with the old pattern, so its failure
    // shows that the reach is gone.
    EXPECT_FALSE(mysqlAs("old_app", "new", "legacyxdb", "SELECT 1").ok());

    // Adds the unescaped form beside the escaped one the agent wrote. The account now holds both,
    // and the delete has to work all the same.
    mysqlRoot("GRANT SELECT ON `legacy_db`.* TO 'old_app'@'localhost'");
    ASSERT_EQ(deleteUser("legacy_db", "old_app").status, 200);
    EXPECT_EQ(mysqlRoot("SELECT COUNT(*) FROM mysql.user WHERE User = 'old_app'"), "0\n");
}

// Besides the status and the texts, the test compares a snapshot of all accounts and grants. A
// request that is refused only after a statement has run on the server would show up there.
TEST_F(DatabaseUsersTest, BadInputIsRefusedBeforeTheHostChanges) {
    mysqlRoot("CREATE DATABASE IF NOT EXISTS checked");
    std::string before = accountsAndGrants();
    struct Case {
        Json body;
        // An empty string means that this text is not compared for the case; the status 400 is
        // checked for each of them.
        std::string error, message;
    } creates[] = {
        {{{"username", "u1"}, {"password", "p"}, {"host", "256.1.1.1"}, {"grants", {"SELECT"}}},
         "invalid host",
         "Host muss localhost, % oder eine gültige IP-Adresse sein"},
        {{{"username", "u1"}, {"password", "p"}, {"host", "10.0.0"}, {"grants", {"SELECT"}}},
         "invalid host",
         ""},
        {{{"username", "u1"}, {"password", "p"}, {"host", "10.0.0.0.1"}, {"grants", {"SELECT"}}},
         "invalid host",
         ""},
        {{{"username", "u1"}, {"password", "p"}, {"host", "10.0.0.%"}, {"grants", {"SELECT"}}},
         "invalid host",
         ""},
        {{{"username", "u1"}, {"password", "p"}, {"host", "LOCALHOST"}, {"grants", {"SELECT"}}},
         "invalid host",
         ""},
        {{{"username", "u1"}, {"password", "p"}, {"host", "::1"}, {"grants", {"SELECT"}}},
         "invalid host",
         ""},
        {{{"username", "u1"}, {"password", "p"}, {"grants", {"SELECT", "ALL PRIVILEGES"}}},
         "invalid grant: ALL PRIVILEGES",
         "Ungültige Berechtigungen"},
        {{{"username", "u1"}, {"password", "p"}, {"grants", {"CREATE  TEMPORARY TABLES"}}},
         "invalid grant: CREATE  TEMPORARY TABLES",
         ""},
        {{{"username", "u1"}, {"password", "p"}, {"grants", Json::array()}},
         "at least one grant is required",
         "Ungültige Berechtigungen"},
        {{{"username", "u1"}, {"password", "p"}}, "", "Invalid request body"},
        {{{"username", "u-1"}, {"password", "p"}, {"grants", {"SELECT"}}},
         "invalid username",
         "Benutzername darf nur Buchstaben, Ziffern und Unterstriche enthalten (max. 32 Zeichen)"},
        {{{"username", std::string(33, 'u')}, {"password", "p"}, {"grants", {"SELECT"}}},
         "invalid username",
         ""},
    };
    // Two cases sit close together: an empty grants array is a readable body and fails its own
    // check, while a missing one makes the body itself invalid. The grant with two blanks between
    // its words is refused because inner blanks are not evened out, and 33 letters are one more
    // than a username may have.
    for (const Case& c : creates) {
        HttpResponse r = createUser("checked", c.body);
        EXPECT_EQ(r.status, 400) << c.body.dump();
        if (!c.error.empty()) {
            EXPECT_EQ(r.json()["error"], c.error) << c.body.dump();
        }
        if (!c.message.empty()) {
            EXPECT_EQ(r.json()["message"], c.message) << c.body.dump();
        }
    }
    EXPECT_EQ(createUser("bad-db", {{"username", "u1"}, {"password", "p"}, {"grants", {"SELECT"}}})
                  .json()["error"],
              "invalid db_name");
    EXPECT_EQ(updateGrants("checked", "u-1", {{"grants", {"SELECT"}}}).json()["error"],
              "invalid username");
    // The host in the body is checked on this route as well, before the account is looked for: u1
    // does not exist, yet the answer is 400.
    EXPECT_EQ(updateGrants("checked", "u1", {{"host", "%.x"}, {"grants", {"SELECT"}}}).status, 400);
    // A host that is given but empty is refused. It does not fall back to localhost as a missing
    // one does.
    EXPECT_EQ(deleteUser("checked", "u1", "?host=").json()["error"], "invalid host");
    EXPECT_EQ(resetPassword("checked", "u1", {{"host", "1.2.3"}, {"password", "x"}}).status, 400);
    EXPECT_EQ(listUsers("bad-db").status, 400);
    EXPECT_EQ(accountsAndGrants(), before);

    // A grant the server refuses (an escaped name beyond its 64 characters) leaves no account.
    std::string longName;
    // Gives 64 characters, as many as a MariaDB name may have. Escaping puts a backslash before
    // each of the 32 underscores, so the name in the grant grows to 96 and the server refuses it.
    for (int i = 0; i < 32; ++i) longName += "a_";
    HttpResponse refused =
        createUser(longName, {{"username", "long_app"}, {"password", "p"}, {"grants", {"SELECT"}}});
    EXPECT_EQ(refused.status, 500) << refused.body;
    EXPECT_EQ(refused.json()["message"], "Berechtigungen konnten nicht gesetzt werden");
    // The failure comes at the grant and not at the input check, so an account made on the way
    // there has to be gone again.
    EXPECT_EQ(accountsAndGrants(), before);
}

TEST_F(DatabaseUsersTest, TheServersOwnDatabasesAndAccountsAndForeignPasswordsAreRefused) {
    ASSERT_EQ(createDatabase("cust_a", "cust_a").status, 201);
    ASSERT_EQ(createDatabase("cust_b", "cust_b").status, 201);
    // Without a host the requests below mean admin2 at localhost, which holds no more than a grant
    // on cust_a. What sets it apart is its namesake at %, which has the global privilege RELOAD.
    // The pma_ account likewise has an ordinary grant on cust_a, so nothing but its name marks it.
    mysqlRoot(
        "CREATE USER 'admin2'@'%' IDENTIFIED BY 'a'; GRANT RELOAD ON *.* TO 'admin2'@'%'; "
        "GRANT SELECT ON `cust\\_a`.* TO 'admin2'@'localhost' IDENTIFIED BY 'a'; "
        "CREATE USER 'pma_0123456789abcdef'@'localhost' IDENTIFIED BY 'p'; "
        "GRANT ALL ON `cust\\_a`.* TO 'pma_0123456789abcdef'@'localhost'");
    std::string before = accountsAndGrants();
    const Json createBody = {{"username", "x1"}, {"password", "p"}, {"grants", {"SELECT"}}};
    // MYSQL is refused as mysql is, so a different case does not get past the check.
    for (std::string db : {"mysql", "MYSQL", "information_schema", "performance_schema", "sys",
                           "phpmyadmin", "MariaDB"}) {
        EXPECT_EQ(listUsers(db).status, 403) << db;
        HttpResponse made = createUser(db, createBody);
        EXPECT_EQ(made.status, 403) << db;
        EXPECT_EQ(made.json()["error"], "system database");
        // cust_a is an ordinary account that does exist, so the refusals here are due to the
        // database.
        EXPECT_EQ(updateGrants(db, "cust_a", {{"grants", {"SELECT"}}}).status, 403) << db;
        EXPECT_EQ(deleteUser(db, "cust_a").status, 403) << db;
        EXPECT_EQ(resetPassword(db, "cust_a", {{"password", "x"}}).status, 403) << db;
    }
    // Here the database is an ordinary one and the refusals are due to the account.
    for (std::string user : {"root", "Root", "mysql", "admin2", "pma_0123456789abcdef"}) {
        Json body = createBody;
        body["username"] = user;
        HttpResponse made = createUser("cust_a", body);
        EXPECT_EQ(made.status, 403) << user;
        EXPECT_EQ(made.json()["error"], "system account");
        EXPECT_EQ(updateGrants("cust_a", user, {{"grants", {"SELECT"}}}).status, 403) << user;
        EXPECT_EQ(deleteUser("cust_a", user).status, 403) << user;
        EXPECT_EQ(resetPassword("cust_a", user, {{"password", "x"}}).status, 403) << user;
        // This route names no database, so the check of the account is all that protects the
        // server's own accounts from a limit.
        EXPECT_EQ(setLimits({{"username", user}, {"max_connections", 1}}).status, 403) << user;
    }
    // Only an account with a grant on the database in the path gets a new password.
    HttpResponse foreign = resetPassword("cust_a", "cust_b", {{"password", "taken-over"}});
    // cust_b is no system account, so the answer is not 403: the change fails because the account
    // has no grant on cust_a.
    EXPECT_EQ(foreign.status, 500) << foreign.body;
    EXPECT_EQ(foreign.json()["message"], "Passwort konnte nicht geändert werden");
    EXPECT_TRUE(mysqlAs("cust_b", "main-pw", "cust_b", "SELECT 1").ok());
    // Nor does a change or a delete reach the account of another database.
    EXPECT_EQ(updateGrants("cust_a", "cust_b", {{"grants", {"SELECT"}}}).status, 500);
    EXPECT_EQ(deleteUser("cust_a", "cust_b").status, 500);
    // Covers all the requests above at once, including those whose error text was not looked at.
    EXPECT_EQ(accountsAndGrants(), before);
    EXPECT_EQ(mysqlRoot("SELECT 1"), "1\n");
}

// Each limit is read back from the server itself: from the grants in MariaDB, from pg_roles in
// PostgreSQL.
TEST_F(DatabaseUsersTest, LimitsShowInTheGrantsAndTheRole) {
    ASSERT_EQ(createDatabase("limited", "limited_user").status, 201);
    HttpResponse set = setLimits(
        {{"username", "limited_user"}, {"max_connections", 3}, {"max_queries_per_hour", 500}});
    ASSERT_EQ(set.status, 200) << set.body;
    EXPECT_EQ(set.json()["message"], "DB-Limit gesetzt");
    std::string grants = mysqlRoot("SHOW GRANTS FOR 'limited_user'@'localhost'");
    EXPECT_THAT(grants, HasSubstr("MAX_QUERIES_PER_HOUR 500"));
    EXPECT_THAT(grants, HasSubstr("MAX_USER_CONNECTIONS 3"));
    // Negative numbers are no limit; "Postgres" is not the PostgreSQL engine.
    ASSERT_EQ(setLimits({{"engine", "Postgres"},
                         {"username", "limited_user"},
                         {"max_connections", -4},
                         {"max_queries_per_hour", -1}})
                  .status,
              200);
    grants = mysqlRoot("SHOW GRANTS FOR 'limited_user'@'localhost'");
    // MariaDB takes 0 as no limit and leaves such a limit out of SHOW GRANTS, so the clauses
    // disappear although the request was accepted with -4 and -1.
    EXPECT_THAT(grants, Not(HasSubstr("MAX_USER_CONNECTIONS")));
    EXPECT_THAT(grants, Not(HasSubstr("MAX_QUERIES_PER_HOUR")));
    EXPECT_EQ(setLimits({{"username", "limited_user"}, {"host", "10.0.0"}}).json()["error"],
              "invalid host");
    EXPECT_EQ(setLimits({{"username", "x-y"}}).json()["error"], "invalid username");
    // Without a username the body itself is invalid, which is a different answer from a username
    // with a wrong character.
    EXPECT_EQ(setLimits({{"max_connections", 1}}).json()["message"], "Ungültige Anfrage");
    // The name is well formed but no such account exists, so the request passes the input checks
    // and fails later.
    EXPECT_EQ(setLimits({{"username", "nobody_here"}, {"max_connections", 1}}).status, 500);

    // PostgreSQL folds an unquoted name to lower case, so the second role is power_admin, the name
    // used below.
    psqlSuperuser("CREATE ROLE app_role LOGIN; CREATE ROLE Power_Admin SUPERUSER LOGIN");
    ASSERT_EQ(setLimits({{"engine", "postgres"},
                         {"username", "app_role"},
                         {"max_connections", 7},
                         {"statement_timeout_ms", 1500}})
                  .status,
              200);
    // Gives the connection limit and the role's settings as one line, split by a bar. A role
    // without settings has a null rolconfig, which coalesce turns into an empty string so that the
    // line keeps its form.
    auto roleState = [](const std::string& role) {
        return psqlSuperuser(
            "SELECT rolconnlimit, coalesce(array_to_string(rolconfig, ','), '') FROM pg_roles "
            "WHERE rolname = '" +
            role + "'");
    };
    EXPECT_EQ(roleState("app_role"), "7|statement_timeout=1500\n");
    ASSERT_EQ(setLimits({{"engine", "postgres"},
                         {"username", "app_role"},
                         {"max_connections", 0},
                         {"statement_timeout_ms", -5}})
                  .status,
              200);
    // PostgreSQL's own value for no connection limit is -1, while 0 would keep the role from
    // logging in, so the 0 sent arrives as -1. For statement_timeout 0 means none, so -5 arrives
    // as 0.
    EXPECT_EQ(roleState("app_role"), "-1|statement_timeout=0\n");

    // Taken before the refused requests, so the comparison after the loop shows that neither role
    // was touched.
    std::string superusers = roleState("postgres") + roleState("power_admin");
    // POSTGRES is refused as postgres is, and power_admin has an ordinary name and is refused for
    // being a superuser.
    for (std::string role : {"postgres", "POSTGRES", "power_admin"}) {
        HttpResponse refused = setLimits({{"engine", "postgres"},
                                          {"username", role},
                                          {"max_connections", 1},
                                          {"statement_timeout_ms", 1}});
        EXPECT_EQ(refused.status, 403) << role;
        EXPECT_EQ(refused.json()["error"], "system account");
    }
    EXPECT_EQ(roleState("postgres") + roleState("power_admin"), superusers);
    // The role does not exist, and the failure carries the message for PostgreSQL limits, not the
    // one for an invalid request.
    HttpResponse missing = setLimits({{"engine", "postgres"}, {"username", "no_role"}});
    EXPECT_EQ(missing.status, 500);
    EXPECT_EQ(missing.json()["message"], "PG-Limit konnte nicht gesetzt werden");
}

}  // namespace
}  // namespace tamrel::test
