// phpMyAdmin single sign-on against a real MariaDB server: the temporary account logs in to its
// database only and is gone after the delete route, after the sweep and after a restart followed
// by the sweep; the refusals; and the token file, root:www-data 0640 and readable by www-data
// alone, also when another user's file or a link lay at its path.
#include <grp.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/http/context.hpp"
#include "databases/accounts/pma_temp_users.hpp"
#include "databases/database_handler.hpp"
#include "support/agent_suite.hpp"
#include "support/database_servers.hpp"
#include "support/fake_request.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using databases::PMAClock;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

// The server and the agent start once for the suite, so an account left by one test is still there
// in the next. A test therefore removes the well-formed accounts it makes at localhost: the
// restart test expects exactly one to be adopted and would count a leftover as well.
class PMASignOnTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startMariaDB();
        // The two names differ only where pma_db1 has its underscore. In a GRANT, an unescaped
        // underscore in a database name is a wildcard for one character, so a grant on plain
        // pma_db1 would open pmaxdb1 too.
        mysqlRoot(
            "CREATE DATABASE pma_db1; CREATE TABLE pma_db1.t (i INT); "
            "CREATE DATABASE pmaxdb1; CREATE TABLE pmaxdb1.secret (s TEXT)");
        startAgent();
    }

    static HttpResponse createTempUser(const std::string& db) {
        return client->post("/api/v1/databases/phpmyadmin-sso-user", {{"db_name", db}});
    }
    static HttpResponse deleteTempUser(const std::string& user) {
        return client->send(
            {.method = "DELETE", .path = "/api/v1/databases/phpmyadmin-sso-user/" + user});
    }
    static HttpResponse writeToken(const std::string& token, const std::string& data) {
        return client->post("/api/v1/databases/phpmyadmin-signon-token",
                            {{"token", token}, {"data", data}});
    }
    // Counts over all hosts and compares with exactly one row, so a name held at two hosts would
    // read as absent.
    static bool accountExists(const std::string& user) {
        return mysqlRoot("SELECT COUNT(*) FROM mysql.user WHERE User = '" + user + "'") == "1\n";
    }
    // The backslash makes the underscore literal in LIKE, and the fixed order lets two readings be
    // compared as plain strings.
    static std::string pmaAccounts() {
        return mysqlRoot(
            "SELECT User, Host FROM mysql.user WHERE User LIKE 'pma\\_%' ORDER BY 1, 2");
    }
};

TEST_F(PMASignOnTest, ATemporaryAccountOpensItsDatabaseAloneUntilDeleted) {
    HttpResponse made = createTempUser("pma_db1");
    ASSERT_EQ(made.status, 201) << made.body;
    EXPECT_EQ(made.json()["message"], "Temp-User erstellt");
    Json data = made.json()["data"];
    std::string user = data["username"], password = data["password"];
    EXPECT_THAT(user, MatchesRegex("pma_[0-9a-f]{16}"));
    EXPECT_THAT(password, MatchesRegex("[0-9a-f]{32}"));
    EXPECT_THAT(data["expires_at"].get<std::string>(),
                MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}(\\.[0-9]+)?(Z|[+-][0-9:]{5})"));
    // The password may be in the answer to the caller but not in what the agent prints.
    EXPECT_THAT(agent->output(), Not(HasSubstr(password)));

    EXPECT_TRUE(mysqlAs(user, password, "pma_db1", "INSERT INTO t VALUES (1)").ok());
    // The table is named with its database and no default database is given, so the refusal
    // concerns the right to read the table.
    exec::RunResult other = mysqlAs(user, password, "", "SELECT * FROM pmaxdb1.secret");
    EXPECT_FALSE(other.ok());
    EXPECT_THAT(other.err, HasSubstr("denied"));

    // The second round deletes an account that is already gone and expects the same answer, so a
    // caller may repeat a delete.
    for (int round = 0; round < 2; ++round) {
        HttpResponse deleted = deleteTempUser(user);
        EXPECT_EQ(deleted.status, 200) << deleted.body;
        EXPECT_EQ(deleted.json()["message"], "Temp-User gelöscht");
    }
    EXPECT_FALSE(accountExists(user));
    EXPECT_FALSE(mysqlAs(user, password, "pma_db1", "SELECT 1").ok());
}

TEST_F(PMASignOnTest, RefusalsCreateNothing) {
    std::string before = pmaAccounts();
    // MYSQL and phpMyAdmin show that system databases are recognised whatever the case of their
    // letters. The last name is one character over the 64 that MariaDB allows.
    struct Case {
        std::string db;
        int status;
        std::string error;
    } cases[] = {
        {"MYSQL", 403, "system database"},
        {"phpMyAdmin", 403, "system database"},
        {"pma-db1", 400, "invalid db_name"},
        {"no_such_db", 404, "database not found"},
        {std::string(65, 'a'), 400, "invalid db_name"},
    };
    for (const Case& c : cases) {
        HttpResponse r = createTempUser(c.db);
        EXPECT_EQ(r.status, c.status) << c.db;
        EXPECT_EQ(r.json()["error"], c.error) << c.db;
    }
    EXPECT_EQ(client->post("/api/v1/databases/phpmyadmin-sso-user", Json::object()).status, 400);
    // Compared only after the request without a db_name, so the one comparison covers that request
    // and the cases in the loop.
    EXPECT_EQ(pmaAccounts(), before);

    // Upper-case hex digits are not the form the agent generates. The same check on the name keeps
    // this route from dropping accounts such as root.
    EXPECT_EQ(deleteTempUser("pma_0123456789ABCDEF").status, 400);
    EXPECT_EQ(deleteTempUser("root").status, 400);
    // A well-formed name the list does not hold is still dropped.
    mysqlRoot("CREATE USER 'pma_00000000000000aa'@'localhost' IDENTIFIED BY 'x'");
    EXPECT_EQ(deleteTempUser("pma_00000000000000aa").status, 200);
    EXPECT_FALSE(accountExists("pma_00000000000000aa"));
}

TEST_F(PMASignOnTest, TheSweepDropsExpiredAccountsAtTheGivenTime) {
    // The route in this process, so that the sweep below sees the record it appended.
    FakeRequest request;
    request.bodyText = R"({"db_name": "pma_db1"})";
    http::Context ctx(http::Method::post, "/api/v1/databases/phpmyadmin-sso-user", request);
    databases::DatabaseHandler{}.CreatePhpMyAdminSSOUser(ctx);
    ASSERT_EQ(ctx.status(), 201) << ctx.responseBody();
    std::string user = Json::parse(ctx.responseBody())["data"]["username"];
    // The list belongs to the process: accounts made through the separate agent are not in it, so
    // exactly this one record is expected.
    ASSERT_EQ(databases::pmaTempUsers().snapshot().size(), 1u);
    PMAClock::time_point expiresAt = databases::pmaTempUsers().snapshot()[0].expiresAt;

    // The limit itself still counts as valid: a sweep at expiresAt keeps the account, and one a
    // nanosecond later drops it together with its record.
    databases::cleanupExpiredPMAUsers(expiresAt);
    EXPECT_TRUE(accountExists(user));
    databases::cleanupExpiredPMAUsers(expiresAt + std::chrono::nanoseconds(1));
    EXPECT_FALSE(accountExists(user));
    EXPECT_TRUE(databases::pmaTempUsers().snapshot().empty());
}

TEST_F(PMASignOnTest, ARestartAdoptsTheLeftoverAccountsForTheSweep) {
    HttpResponse made = createTempUser("pma_db1");
    ASSERT_EQ(made.status, 201) << made.body;
    std::string user = made.json()["data"]["username"];
    // Accounts of other forms or hosts are not the agent's to drop.
    mysqlRoot(
        "CREATE USER 'pma_custom'@'localhost' IDENTIFIED BY 'x'; "
        "CREATE USER 'pma_00000000000000bb'@'%' IDENTIFIED BY 'x'");

    // The old agent has to end before the new one starts. The account survives in the database
    // server, which keeps running.
    agent.reset();
    startAgent();
    std::optional<Json> adopted = agent->waitForLog("pma temp users adopted", 60s);
    ASSERT_TRUE(adopted) << agent->output();
    // Only the account made above counts: pma_custom lacks the 16 hex digits, and the one ending
    // in bb has the right form but host % instead of localhost.
    EXPECT_EQ((*adopted)["count"], 1);
    EXPECT_TRUE(accountExists(user));

    // The restarted process's sweep, driven here with a given time.
    PMAClock::time_point now = PMAClock::now();
    auto here = databases::adoptLeftoverPMAUsers(now);
    ASSERT_TRUE(here) << here.error().text();
    EXPECT_EQ(*here, 1u);
    // An adopted account gets a full lifetime counted from the adoption, so it is still there at
    // exactly now plus the lifetime and goes one second later.
    databases::cleanupExpiredPMAUsers(now + databases::pmaTempUserLifetime);
    EXPECT_TRUE(accountExists(user));
    databases::cleanupExpiredPMAUsers(now + databases::pmaTempUserLifetime + 1s);
    EXPECT_FALSE(accountExists(user));
    EXPECT_TRUE(accountExists("pma_custom"));
    EXPECT_TRUE(accountExists("pma_00000000000000bb"));
}

TEST_F(PMASignOnTest, TheTokenFileIsReadableByTheWebServerGroupAlone) {
    const gid_t webGroup = ::getgrnam("www-data")->gr_gid;
    // Uses lstat, so a link left at the path would be seen as a link and fail the regular-file
    // check, where stat would report its target.
    auto expectTokenFile = [&](const std::string& path, const std::string& data) {
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        EXPECT_EQ(st.st_gid, webGroup);
        // The mask takes in the setuid, setgid and sticky bits, so none of them may be set either.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        CommandResult read =
            runShell("setpriv --reuid=www-data --regid=www-data --init-groups cat " + path);
        EXPECT_EQ(read.status, 0) << read.output;
        EXPECT_EQ(read.output, data);
        // Clearing the supplementary groups matters: this command must not reach the file through
        // a group inherited from the test's own process.
        EXPECT_NE(
            runShell("setpriv --reuid=nobody --regid=nogroup --clear-groups cat " + path).status,
            0);
    };

    const std::string token = "0123456789abcdef0123456789abcdef01234567";
    const std::string path = "/tmp/pma_signon_" + token;
    HttpResponse written = writeToken(token, "{\"user\":\"pma_x\",\"p\":\"s'\\\"\"}\n");
    ASSERT_EQ(written.status, 200) << written.body;
    EXPECT_EQ(written.json()["message"], "OK");
    expectTokenFile(path, "{\"user\":\"pma_x\",\"p\":\"s'\\\"\"}\n");
    // The second text is shorter than the first, so bytes left over from the earlier write would
    // show in the comparison.
    ASSERT_EQ(writeToken(token, "second").status, 200);
    expectTokenFile(path, "second");

    // Another user's file, readable and writable by all, lies at the path.
    const std::string planted = "/tmp/pma_signon_" + std::string(40, 'a');
    // Writing into this file in place would keep nobody as its owner and 0666 as its mode, and
    // expectTokenFile would fail on both.
    shell("printf old > " + planted + " && chown nobody:nogroup " + planted + " && chmod 0666 " +
          planted);
    ASSERT_EQ(writeToken(std::string(40, 'a'), "fresh").status, 200);
    expectTokenFile(planted, "fresh");

    // A link to a file of the system lies at the path: the link goes, its target stays.
    const std::string linked = "/tmp/pma_signon_" + std::string(40, 'b');
    shell("printf keep > /etc/pma-target && chmod 0644 /etc/pma-target && ln -s /etc/pma-target " +
          linked);
    ASSERT_EQ(writeToken(std::string(40, 'b'), "data").status, 200);
    expectTokenFile(linked, "data");
    // A write that followed the link would have replaced this text, and setting the token file's
    // mode through it would have changed 0644 to 0640.
    EXPECT_EQ(fileText("/etc/pma-target"), "keep");
    EXPECT_EQ(modeOf("/etc/pma-target"), 0644u);

    // Each token breaks one rule: upper-case digits at the right length, 39 characters instead of
    // 40, and a path that climbs out of /tmp. The last is 10 + 30 = 40 characters long, so a check
    // of the length alone would let it pass.
    for (std::string bad : {std::string("0123456789ABCDEF0123456789abcdef01234567"),
                            std::string(39, 'a'), "../../etc/" + std::string(30, 'a')}) {
        HttpResponse refused = writeToken(bad, "x");
        EXPECT_EQ(refused.status, 400) << bad;
        EXPECT_EQ(refused.json()["error"], "invalid token format");
    }
    // Empty data is refused although the token is well formed, and the file keeps what the last
    // accepted write put there.
    EXPECT_EQ(writeToken(token, "").json()["message"], "Ungültige Anfrage");
    EXPECT_EQ(fileText(path), "second");
}

}  // namespace
}  // namespace tamrel::test
