// A database creation takes nothing that exists: another account's database and another
// database's account are refused with nothing changed, and so are the names of another's database
// and account with a password that is not the account's; the same creation run again with the
// account's password still succeeds, and of parallel creations of one database exactly one does.
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/agent_suite.hpp"
#include "support/database_servers.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

Json creation(const std::string& db, const std::string& user, const std::string& password) {
    return Json{{"db_name", db}, {"db_user", user}, {"db_password", password}};
}

class DatabaseClaims : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startMariaDB();
        startAgent();
    }

    static std::string accounts(const std::string& user) {
        return mysqlRoot("SELECT COUNT(*) FROM mysql.user WHERE User = '" + user + "'");
    }
};

TEST_F(DatabaseClaims, AnExistingDatabaseOrAccountIsNotTakenOver) {
    ASSERT_EQ(client->post("/api/v1/databases", creation("bob_db", "bob", "bob-pw")).status, 201);
    ASSERT_TRUE(mysqlAs("bob", "bob-pw", "bob_db",
                        "CREATE TABLE secret (s TEXT); INSERT INTO secret VALUES ('bob only')")
                    .ok());
    ASSERT_EQ(client->post("/api/v1/databases", creation("eve_db", "eve", "eve-pw")).status, 201);
    mysqlRoot("CREATE DATABASE by_hand");

    struct Case {
        std::string path;
        Json body;
        std::string error;
    } cases[] = {
        {"/api/v1/databases", creation("bob_db", "mallory", "m-pw"),
         "database bob_db already exists and is not held by account mallory"},
        {"/api/v1/databases", creation("bob_db", "eve", "m-pw"),
         "database bob_db already exists and is not held by account eve"},
        {"/api/v1/databases", creation("new_db", "bob", "m-pw"),
         "database account bob already exists"},
        // bob's own names with a password of the caller's choosing are no retry of bob's creation.
        {"/api/v1/databases", creation("bob_db", "bob", "m-pw"),
         "database bob_db already exists and account bob does not log in with the password given"},
        {"/api/v1/databases", creation("by_hand", "mallory", "m-pw"),
         "database by_hand already exists and is not held by account mallory"},
        {"/api/v1/databases/eve_db/users",
         Json{{"username", "bob"}, {"password", "m-pw"}, {"grants", {"SELECT"}}},
         "database account bob@localhost already exists"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.dump());
        HttpResponse r = client->post(c.path, c.body);
        EXPECT_EQ(r.status, 409) << r.body;
        EXPECT_EQ(r.json()["error"], c.error);
    }
    EXPECT_EQ(accounts("mallory"), "0\n");
    EXPECT_EQ(mysqlRoot("SHOW DATABASES LIKE 'new_db'"), "");
    exec::RunResult bob = mysqlAs("bob", "bob-pw", "bob_db", "SELECT s FROM secret");
    ASSERT_TRUE(bob.ok()) << bob.err;
    EXPECT_THAT(bob.out, HasSubstr("bob only"));
    exec::RunResult eve = mysqlAs("eve", "eve-pw", "bob_db", "SELECT s FROM secret");
    EXPECT_FALSE(eve.ok());
    EXPECT_THAT(eve.err, HasSubstr("denied"));
    EXPECT_THAT(mysqlRoot("SHOW GRANTS FOR 'bob'@'localhost'"), Not(HasSubstr("eve_db")));

    EXPECT_FALSE(mysqlAs("bob", "m-pw", "bob_db", "SELECT 1").ok());

    // The same creation again, by the caller that knows bob's password: answered as the first
    // time, the tables kept.
    HttpResponse again = client->post("/api/v1/databases", creation("bob_db", "bob", "bob-pw"));
    EXPECT_EQ(again.status, 201) << again.body;
    EXPECT_THAT(mysqlAs("bob", "bob-pw", "bob_db", "SELECT s FROM secret").out,
                HasSubstr("bob only"));
    // After a password change, the new password is the one that proves it.
    ASSERT_EQ(client
                  ->put("/api/v1/databases/bob_db/password",
                        {{"db_user", "bob"}, {"db_password", "bob-pw-2"}})
                  .status,
              200);
    EXPECT_EQ(client->post("/api/v1/databases", creation("bob_db", "bob", "bob-pw")).status, 409);
    EXPECT_EQ(client->post("/api/v1/databases", creation("bob_db", "bob", "bob-pw-2")).status, 201);
}

TEST_F(DatabaseClaims, OfParallelCreationsOfOneDatabaseExactlyOneSucceeds) {
    constexpr int racers = 20;
    std::vector<int> statuses(racers);
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < racers; ++i) {
            threads.emplace_back([i, &statuses] {
                HttpClient own(agent->baseUrl(), agent->token());
                statuses[i] = own.post("/api/v1/databases",
                                       creation("race_db", fmt::format("racer{}", i), "pw"))
                                  .status;
            });
        }
    }
    EXPECT_EQ(std::ranges::count(statuses, 201), 1);
    EXPECT_EQ(std::ranges::count(statuses, 409), racers - 1);
    const int winner = static_cast<int>(std::ranges::find(statuses, 201) - statuses.begin());
    EXPECT_EQ(mysqlRoot("SELECT COUNT(*) FROM mysql.user WHERE User LIKE 'racer%'"), "1\n");
    EXPECT_TRUE(mysqlAs(fmt::format("racer{}", winner), "pw", "race_db", "SELECT 1").ok());
}

}  // namespace
}  // namespace tamrel::test
