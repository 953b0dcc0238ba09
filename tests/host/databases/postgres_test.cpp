// PostgreSQL provisioning through the agent's routes against the real cluster: a database owned
// by its own login role, closed to every other role; a failing provisioning that leaves nothing;
// deletion that ends open sessions; password changes; and the refusals of the cluster's own
// databases and superuser roles.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/wait/wait_until.hpp"
#include "databases/postgres.hpp"
#include "support/agent_suite.hpp"
#include "support/database_servers.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Databases and roles are created, changed and deleted through the agent's routes, and the outcome
// is then read back past the agent: psqlAs logs in with a role's password, while psqlSuperuser
// queries the catalogs. One test calls the provisioning function directly to see its error. The
// server and the agent are started once for the suite, and this class adds no cleanup between
// tests, so the tests keep to database and role names of their own.
class PostgresTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startPostgreSQL();
        startAgent();
    }

    static HttpResponse create(const std::string& db, const std::string& role,
                               const std::string& password) {
        return client->post("/api/v1/databases/pg",
                            {{"db_name", db}, {"db_user", role}, {"db_password", password}});
    }
    static HttpResponse remove(const std::string& db, const std::string& role) {
        // The names travel as a JSON body on the DELETE request, which is why this goes through
        // send.
        return client->send({.method = "DELETE",
                             .path = "/api/v1/databases/pg",
                             .json = Json{{"db_name", db}, {"db_user", role}}});
    }
    static HttpResponse changePassword(const std::string& role, const std::string& password) {
        return client->post("/api/v1/databases/pg/reset-password",
                            {{"db_user", role}, {"db_password", password}});
    }
    // Returns psql's text, newline included, so an absent role reads "0\n". The comparison is
    // case-sensitive, and the name goes into the SQL unescaped, so it must hold no quote.
    static std::string roleCount(const std::string& role) {
        return psqlSuperuser("SELECT count(*) FROM pg_roles WHERE rolname = '" + role + "'");
    }
    static std::string databaseCount(const std::string& db) {
        return psqlSuperuser("SELECT count(*) FROM pg_database WHERE datname = '" + db + "'");
    }
};

TEST_F(PostgresTest, AProvisionedDatabaseTakesItsOwnRoleAlone) {
    // PostgreSQL folds unquoted names to lower case, so Shop_DB and ShopOwner survive only if the
    // agent quotes them. The quote and backslash in the password test its escaping in the same
    // way.
    HttpResponse made = create("Shop_DB", "ShopOwner", "it's \\ secret");
    ASSERT_EQ(made.status, 201) << made.body;
    EXPECT_EQ(made.json()["data"], (Json{{"db_name", "Shop_DB"}}));
    // Creating a table shows that the role can build in its database, not merely connect to it.
    exec::RunResult owner =
        psqlAs("ShopOwner", "it's \\ secret", "Shop_DB", "CREATE TABLE t (i int); SELECT 1");
    EXPECT_TRUE(owner.ok()) << owner.err;
    // Shows that the password is really checked, so the successful login above means something.
    EXPECT_FALSE(psqlAs("ShopOwner", "wrong", "Shop_DB", "SELECT 1").ok());

    psqlSuperuser("CREATE ROLE stranger LOGIN PASSWORD 'pw'");
    // A new database lets every role connect by default, so this refusal shows that the right was
    // withdrawn. The stranger's password is correct, and "permission denied" sets the case apart
    // from a failed login.
    exec::RunResult stranger = psqlAs("stranger", "pw", "Shop_DB", "SELECT 1");
    EXPECT_FALSE(stranger.ok());
    EXPECT_THAT(stranger.err, HasSubstr("permission denied"));

    HttpResponse changed = changePassword("ShopOwner", "n'ew");
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_TRUE(psqlAs("ShopOwner", "n'ew", "Shop_DB", "SELECT 1").ok());

    // The role exists already, so provisioning fails, and Other_DB must not be left behind.
    HttpResponse again = create("Other_DB", "ShopOwner", "x");
    EXPECT_EQ(again.status, 500);
    EXPECT_THAT(again.json()["error"].get<std::string>(), StartsWith("psql: "));
    EXPECT_THAT(again.json()["error"].get<std::string>(), HasSubstr("already exists"));
    EXPECT_EQ(databaseCount("Other_DB"), "0\n");
}

TEST_F(PostgresTest, DeleteEndsOpenSessionsAndRepeats) {
    ASSERT_EQ(create("busy", "busy_owner", "pw").status, 201);
    // A session that stays connected while the database is dropped.
    shell(
        "{ PGPASSWORD=pw psql -X -h 127.0.0.1 -U busy_owner -d busy "
        "-c 'SELECT pg_sleep(600)' >/dev/null 2>&1 & }");
    // The background psql needs time to connect. Without this wait the delete could run first and
    // never meet an open session.
    ASSERT_TRUE(wait::until(60s, [] {
        return psqlSuperuser("SELECT count(*) FROM pg_stat_activity WHERE datname = 'busy'") !=
               "0\n";
    }));
    // The second round finds neither database nor role and must still answer 200, so a repeated
    // delete is harmless.
    for (int round = 0; round < 2; ++round) {
        HttpResponse deleted = remove("busy", "busy_owner");
        EXPECT_EQ(deleted.status, 200) << deleted.body;
    }
    EXPECT_EQ(databaseCount("busy"), "0\n");
    EXPECT_EQ(roleCount("busy_owner"), "0\n");
}

TEST_F(PostgresTest, AFailingSecondScriptLeavesNeitherDatabaseNorRole) {
    // Without a public schema the second script fails inside the new database.
    psqlSuperuser("DROP SCHEMA public", "template1");
    // New databases are copied from template1, so this one starts without the schema. The direct
    // call gives access to the error itself.
    auto made = databases::provisionPGDatabase({}, "noschema", "noschema_owner", "pw");
    // Restored before the ASSERT, which would end the test early and leave template1 without its
    // schema for later databases.
    psqlSuperuser("CREATE SCHEMA public", "template1");
    ASSERT_FALSE(made);
    // psql exits with status 3 when a script stops at an SQL error, which sets this apart from a
    // failed connection.
    EXPECT_THAT(made.error().text(), StartsWith("psql: exit status 3: "));
    // The failure happened inside the new database, so it had been created by then and these zeros
    // mean it was removed again.
    EXPECT_EQ(databaseCount("noschema"), "0\n");
    EXPECT_EQ(roleCount("noschema_owner"), "0\n");
}

TEST_F(PostgresTest, TheClustersOwnDatabasesAndSuperusersAreRefused) {
    psqlSuperuser("CREATE ROLE Admin2 SUPERUSER LOGIN PASSWORD 'a'");  // folded to admin2
    // The snapshot joins each role's name with its stored password, so a changed password shows up
    // as well as a new or missing role. A role without a password gets "-", because a null would
    // drop it from the list.
    std::string before = psqlSuperuser(
        "SELECT string_agg(rolname || coalesce(rolpassword, '-'), ',' ORDER BY rolname) FROM "
        "pg_authid; SELECT string_agg(datname, ',' ORDER BY datname) FROM pg_database");
    // Other spellings are refused too, although a quoted "POSTGRES" would be a different database
    // to the server.
    for (std::string db : {"postgres", "POSTGRES", "template0", "Template1"}) {
        HttpResponse made = create(db, "cust_role", "pw");
        EXPECT_EQ(made.status, 403) << db;
        EXPECT_EQ(made.json()["error"], "system database");
        EXPECT_EQ(remove(db, "cust_role").status, 403) << db;
    }
    // This test itself creates admin2, so a fixed list of names would miss it: the refusal has to
    // follow from the role being a superuser in the cluster.
    for (std::string role : {"postgres", "Postgres", "admin2", "ADMIN2"}) {
        HttpResponse made = create("custdb", role, "pw");
        EXPECT_EQ(made.status, 403) << role;
        EXPECT_EQ(made.json()["error"], "system account");
        EXPECT_EQ(remove("custdb", role).status, 403) << role;
        EXPECT_EQ(changePassword(role, "pw").status, 403) << role;
    }
    EXPECT_EQ(before, psqlSuperuser("SELECT string_agg(rolname || coalesce(rolpassword, '-'), "
                                    "',' ORDER BY rolname) FROM pg_authid; SELECT "
                                    "string_agg(datname, ',' ORDER BY datname) FROM pg_database"));
}

TEST_F(PostgresTest, BadInputIsRefusedWithTheChecksOwnText) {
    // An empty error means that only the status is compared, as for the empty password. Bad names
    // answer 500, bad password fields 400.
    struct Case {
        Json body;
        int status;
        std::string error;
    } cases[] = {
        {{{"db_name", "a-b"}, {"db_user", "r"}, {"db_password", "p"}},
         500,
         "invalid database name"},
        {{{"db_name", "ab"}, {"db_user", "r-1"}, {"db_password", "p"}}, 500, "invalid role name"},
        {{{"db_name", "ab"}, {"db_user", "r"}, {"db_password", "a\nb"}},
         400,
         "field \"db_password\" must not contain a line break"},
        {{{"db_name", "ab"}, {"db_user", "r"}, {"db_password", ""}}, 400, ""},
    };
    for (const Case& c : cases) {
        HttpResponse r = client->post("/api/v1/databases/pg", c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump();
        if (!c.error.empty()) {
            EXPECT_EQ(r.json()["error"], c.error);
        }
    }
    // Three of the cases name this database with one other field wrong, so its absence shows that
    // they were refused before anything was created.
    EXPECT_EQ(databaseCount("ab"), "0\n");
    // Deletion checks the role name as well, with a text that differs from the one used on
    // creation.
    EXPECT_EQ(remove("ab", "a-b").json()["error"], "invalid identifier");
}

}  // namespace
}  // namespace tamrel::test
