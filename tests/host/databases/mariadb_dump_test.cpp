// Dumps of MariaDB databases through the export and import routes against the real server and
// mysqldump: a dump goes out as a gzip file and loads back; a dump that fails is never delivered
// as a complete file; the client commands in an uploaded dump run nothing; a dump loads with the
// database's own rights only, its triggers, views and routines working afterwards, and the
// loading account is locked again after a failure and after the agent died during a load.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/gzip_stream.hpp"
#include "core/fs/unique_fd.hpp"
#include "support/agent_suite.hpp"
#include "support/database_servers.hpp"
#include "support/files.hpp"
#include "support/gunzip_text.hpp"
#include "support/host_tools.hpp"
#include "support/http_client.hpp"

namespace tamrel::test {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The writer hands its output over in pieces, so the collected string is a complete gzip file only
// after finish(). A failed step is recorded by EXPECT and the helper still returns whatever was
// collected.
std::string gzip(std::string_view text) {
    std::string out;
    fs::GzipWriter writer([&](std::string_view b) { out.append(b); });
    EXPECT_TRUE(writer.write(text));
    EXPECT_TRUE(writer.finish());
    return out;
}

// One server and one agent serve the whole suite, and databases stay behind after a test. Each
// test therefore works under names no other test here uses; reusing one would make its CREATE
// DATABASE fail.
class MariaDBDumpTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startMariaDB();
        startAgent();
    }

    // The name goes into the path unescaped, so callers pass only names that need no URL encoding.
    static HttpResponse exportDump(const std::string& db) {
        return client->send({.method = "POST", .path = "/api/v1/databases/" + db + "/export"});
    }
    // The multipart body is built by hand, and its delimiter lines must match the boundary in the
    // content type with two dashes in front. The file bytes go in unchanged, neither compressed
    // nor checked, which lets tests send plain text or half an archive.
    static HttpResponse importDump(const std::string& db, const std::string& fileBytes) {
        std::string body =
            "--xYz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"dump.sql.gz\"\r\n"
            "Content-Type: application/gzip\r\n\r\n" +
            fileBytes + "\r\n--xYz--\r\n";
        return client->send({.method = "POST",
                             .path = "/api/v1/databases/" + db + "/import",
                             .body = body,
                             .contentType = "multipart/form-data; boundary=xYz"});
    }
};

TEST_F(MariaDBDumpTest, ADumpGoesOutAndLoadsBack) {
    // After C++ unescaping the server receives two backslashes and stores one. The doubled quote
    // is likewise stored as a single one, so both values need escaping again in the dump.
    mysqlRoot(
        "CREATE DATABASE store; CREATE TABLE store.items (id INT PRIMARY KEY, name TEXT); "
        "INSERT INTO store.items VALUES (1, 'it''s'), (2, 'back\\\\slash')");
    HttpResponse dump = exportDump("store");
    ASSERT_EQ(dump.status, 200) << dump.body;
    // The status line goes out ahead of the body, so a 200 alone does not prove that the whole
    // file arrived; a broken transfer shows up only in the error.
    EXPECT_TRUE(dump.error.empty()) << dump.error;
    EXPECT_EQ(dump.header("content-type"), "application/gzip");
    EXPECT_EQ(dump.header("content-disposition"), "attachment; filename=store.sql.gz");
    auto text = gunzip(dump.body);
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_THAT(*text, HasSubstr("CREATE TABLE `items`"));

    // With the table gone, the rows read at the end can only come from the upload.
    mysqlRoot("DROP TABLE store.items");
    HttpResponse loaded = importDump("store", dump.body);
    ASSERT_EQ(loaded.status, 200) << loaded.body;
    EXPECT_EQ(loaded.json()["message"], "Datenbank erfolgreich importiert");
    // The client's batch output doubles a backslash, so the single stored one is expected here as
    // two.
    EXPECT_EQ(mysqlRoot("SELECT id, name FROM store.items ORDER BY id"),
              "1\tit's\n2\tback\\\\slash\n");
}

TEST_F(MariaDBDumpTest, AFailedDumpNeverArrivesAsACompleteFile) {
    // mysqldump stops at the view over a dropped table, after the tables named before it.
    mysqlRoot(
        "CREATE DATABASE broken_small; CREATE TABLE broken_small.a (i INT); "
        "CREATE VIEW broken_small.z AS SELECT i FROM broken_small.a; "
        "DROP TABLE broken_small.a");
    // With no rows to send, the failure is expected to be known before the download starts, so the
    // caller gets an ordinary JSON error.
    HttpResponse small = exportDump("broken_small");
    EXPECT_EQ(small.status, 500) << small.body;
    EXPECT_THAT(small.json()["error"].get<std::string>(), StartsWith("mysqldump "));
    EXPECT_EQ(small.json()["message"], "Datenbankexport fehlgeschlagen");

    // Enough rows ahead of the view that the download has begun when the dump fails.
    mysqlRoot(
        "CREATE DATABASE broken_big; CREATE TABLE broken_big.a (i INT, pad TEXT); "
        "CREATE TABLE broken_big.b (i INT); "
        "INSERT INTO broken_big.a SELECT seq, MD5(seq) FROM broken_big.seq_1_to_20000; "
        "CREATE VIEW broken_big.z AS SELECT i FROM broken_big.b; DROP TABLE broken_big.b");
    // The 20000 MD5 values are 640000 hex digits of four bits each, so gzip cannot bring them much
    // below 320000 bytes. That is what puts a good amount of output ahead of the failing view.
    HttpResponse big = exportDump("broken_big");
    // Either outcome is accepted, since it depends on timing whether the headers have left by
    // then: an error status, or a 200 whose transfer breaks off.
    EXPECT_TRUE(big.status != 200 || !big.error.empty()) << big.status;
    // A client that ignores the broken transfer and keeps the bytes must still be able to tell, so
    // the data may not end as a valid archive.
    EXPECT_FALSE(gunzip(big.body)) << "the cut dump reads as a complete gzip file";

    EXPECT_EQ(exportDump("no_such_db").status, 500);
}

TEST_F(MariaDBDumpTest, TheServersOwnDatabasesAreNeverExported) {
    // The second spelling checks that the comparison ignores case.
    for (std::string db : {"mysql", "MySQL", "performance_schema", "sys"}) {
        HttpResponse r = exportDump(db);
        EXPECT_EQ(r.status, 403) << db << r.body;
        EXPECT_EQ(r.json()["error"], "system database") << db;
        // A refusal must not carry the attachment header, or a browser would save the error as a
        // file.
        EXPECT_EQ(r.header("content-disposition"), "") << db;
    }
}

TEST_F(MariaDBDumpTest, ClientCommandsInAnUploadedDumpRunNothing) {
    mysqlRoot("CREATE DATABASE target");
    // Both spellings ask the mysql client itself to run a shell command; the server would never
    // see them. They stand after a valid statement, so the client is already working through the
    // dump when it meets them.
    for (std::string command : {"\\! touch /tmp/pwned-bang", "system touch /tmp/pwned-system"}) {
        HttpResponse r = importDump(
            "target", gzip("CREATE TABLE before_cmd (i INT);\n" + command + "\nSELECT 1;\n"));
        EXPECT_EQ(r.status, 500) << command << r.body;
        EXPECT_THAT(r.json()["error"].get<std::string>(), StartsWith("mysql import: "));
    }
    // The status only tells that the load failed. Whether the command ran first shows in the file
    // it would have created.
    EXPECT_FALSE(std::filesystem::exists("/tmp/pwned-bang"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/pwned-system"));
}

TEST_F(MariaDBDumpTest, AnUploadThatIsNoGzipFileOrIsCutIsRefused) {
    mysqlRoot("CREATE DATABASE plain");
    // This upload is well-formed multipart with plain SQL inside, so it is the content that is
    // refused, with a 400 and not as a failed load.
    HttpResponse plain = importDump("plain", "CREATE TABLE t (i INT);\n");
    EXPECT_EQ(plain.status, 400);
    EXPECT_EQ(plain.json()["message"], "Datei ist kein gültiges gzip-Archiv");

    // The long run of newlines means nothing to the client but makes up most of the packed bytes.
    // Half of the archive therefore ends inside that run, behind the first table and ahead of the
    // second.
    std::string packed = gzip("CREATE TABLE t1 (i INT);\n" + std::string(300000, '\n') +
                              "CREATE TABLE t2 (i INT);\n");
    HttpResponse cut = importDump("plain", packed.substr(0, packed.size() / 2));
    EXPECT_EQ(cut.status, 500) << cut.body;
    EXPECT_THAT(cut.json()["error"].get<std::string>(), StartsWith("mysql import: "));
    // Only t2 is checked: statements that arrived before the cut may already have taken effect, so
    // t1 may exist.
    EXPECT_EQ(mysqlRoot("SHOW TABLES FROM plain LIKE 't2'"), "");

    HttpResponse noDb = importDump("missing_db", gzip("SELECT 1;\n"));
    EXPECT_EQ(noDb.status, 500);
    // The body is valid multipart whose only part has no name, so the route finds no field called
    // file.
    HttpResponse noFile = client->send({.method = "POST",
                                        .path = "/api/v1/databases/plain/import",
                                        .body = "--b\r\n--b--\r\n",
                                        .contentType = "multipart/form-data; boundary=b"});
    EXPECT_EQ(noFile.status, 400);
    EXPECT_EQ(noFile.json()["message"], "Keine Datei im Upload gefunden (Feld: file)");
}

// What a dump must never change: every account and grant but the loading accounts', the list of
// databases and another database's rows.
std::string outsideTheTarget() {
    // In LIKE a bare underscore matches any character, so it is escaped to leave out only names
    // with the exact prefix. The table and proxy grants are read without that filter, so one given
    // to a loading account would show as a change. The bystander table must exist before the first
    // call.
    return mysqlRoot(
        "SELECT User, Host, Priv FROM mysql.global_priv WHERE User NOT LIKE 'tamrel\\_load\\_%' "
        "ORDER BY User, Host; "
        "SELECT * FROM mysql.db WHERE User NOT LIKE 'tamrel\\_load\\_%' ORDER BY User, Db; "
        "SELECT * FROM mysql.tables_priv; SELECT * FROM mysql.proxies_priv; SHOW DATABASES; "
        "SELECT * FROM bystander.t");
}

// "1" when the account is locked.
std::string lockedState(const std::string& account) {
    // An unlocked account gives "0" and a missing one an empty string, so comparing with "1" and a
    // newline also proves that the account exists. Only the user name is matched, not the host.
    return mysqlRoot(
        "SELECT JSON_VALUE(Priv, '$.account_locked') FROM mysql.global_priv WHERE "
        "User = '" +
        account + "'");
}

TEST_F(MariaDBDumpTest, ADumpLoadsWithTheDatabasesOwnRightsOnly) {
    mysqlRoot(
        "CREATE DATABASE shop_db; CREATE DATABASE bystander; CREATE TABLE bystander.t (i INT); "
        "INSERT INTO bystander.t VALUES (7); "
        "CREATE USER shop_user@localhost IDENTIFIED BY 'shop-pw'; "
        "GRANT ALL PRIVILEGES ON shop_db.* TO shop_user@localhost");
    // Taken once, after the setup and before the first upload, so every later comparison also
    // catches damage left by an earlier round.
    const std::string before = outsideTheTarget();
    // One statement the loading account must not be able to run, with a piece of the error that
    // proves it failed for lack of rights and not, say, for a syntax error.
    struct Attack {
        std::string sql;
        std::string said;  // in the client's error
    };
    const Attack attacks[] = {
        {"GRANT ALL PRIVILEGES ON *.* TO 'shop_user'@'localhost' WITH GRANT OPTION;",
         "Access denied"},
        {"UPDATE mysql.global_priv SET Priv = JSON_SET(Priv, '$.access', 1073741823) "
         "WHERE User = 'shop_user';",
         "denied"},
        {"USE mysql;\nCREATE TABLE pwned (i INT);", "Access denied"},
        {"CREATE USER evil@localhost IDENTIFIED BY 'x';", "Access denied"},
        {"INSERT INTO bystander.t VALUES (666);", "denied"},
        {"SET GLOBAL general_log = 1;", "SUPER"},
        {"/*!40101 SET @saved = 1 */;\nDROP DATABASE bystander;", "Access denied"},
    };
    // The rounds share one database, so the leading CREATE TABLE needs IF NOT EXISTS. Without it
    // the second round would stop there and never reach the statement under test.
    for (const Attack& attack : attacks) {
        HttpResponse r = importDump(
            "shop_db", gzip("CREATE TABLE IF NOT EXISTS t (i INT);\n" + attack.sql + "\n"));
        EXPECT_EQ(r.status, 500) << attack.sql << r.body;
        EXPECT_EQ(r.json()["message"], "Datenbankimport fehlgeschlagen") << attack.sql;
        EXPECT_THAT(r.json()["error"].get<std::string>(), StartsWith("mysql import: "));
        EXPECT_THAT(r.json()["error"].get<std::string>(), HasSubstr(attack.said)) << attack.sql;
        EXPECT_EQ(outsideTheTarget(), before) << attack.sql;
        // Each load has to open the account to log in, so the lock is checked after every failure
        // and not just once at the end.
        EXPECT_EQ(lockedState("tamrel_load_shop_db"), "1\n") << attack.sql;
    }

    // A routine that names root as its definer is made for the loading account: run by the
    // database's user, it reads nothing of the grant tables.
    HttpResponse routine = importDump(
        "shop_db",
        gzip("DELIMITER ;;\nCREATE DEFINER=`root`@`localhost` PROCEDURE steal() SQL "
             "SECURITY DEFINER SELECT COUNT(*) FROM mysql.global_priv;;\nDELIMITER ;\n"));
    // The load must succeed: DELIMITER is a client command too, but dumps need it around routines,
    // so it has to keep working.
    ASSERT_EQ(routine.status, 200) << routine.body;
    EXPECT_EQ(mysqlRoot("SELECT DEFINER FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = "
                        "'shop_db'"),
              "tamrel_load_shop_db@localhost\n");
    // SQL SECURITY DEFINER runs the body with the definer's rights. Had root stayed the definer,
    // this call would return the count to an ordinary user.
    exec::RunResult called = mysqlAs("shop_user", "shop-pw", "shop_db", "CALL steal()");
    EXPECT_NE(called.exitCode, 0);
    EXPECT_THAT(called.err, HasSubstr("denied"));
    EXPECT_EQ(outsideTheTarget(), before);
    // The loading account holds the database and nothing else, and the panel never sees it.
    std::string grants = mysqlRoot("SHOW GRANTS FOR tamrel_load_shop_db@localhost");
    EXPECT_THAT(grants, StartsWith("GRANT USAGE ON *.* TO `tamrel_load_shop_db`@`localhost`"));
    // The underscore is escaped in the grant because it would otherwise match any character and
    // cover a name such as shopXdb. Batch output doubles that backslash.
    EXPECT_THAT(grants, EndsWith("\nGRANT ALL PRIVILEGES ON `shop\\\\_db`.* TO "
                                 "`tamrel_load_shop_db`@`localhost`\n"));
    // Together with the checks on the start and the end, two lines leave no room for a further
    // grant between them.
    EXPECT_EQ(std::ranges::count(grants, '\n'), 2);
    HttpResponse users = client->get("/api/v1/databases/shop_db/users");
    ASSERT_EQ(users.status, 200) << users.body;
    EXPECT_THAT(users.body, Not(HasSubstr("tamrel_load")));
}

TEST_F(MariaDBDumpTest, AMysqldumpWithTriggersViewsAndRoutinesLoadsAndWorks) {
    // The first row holds text that looks like a definer clause, to show that definers are changed
    // in statements and not in data. It is inserted before the trigger exists, so the audit table
    // is empty when the dump is taken.
    mysqlRoot(
        "CREATE DATABASE origin; USE origin; CREATE TABLE items (id INT PRIMARY KEY, note TEXT); "
        "CREATE TABLE audit (id INT); "
        "INSERT INTO items VALUES (1, 'DEFINER=`root`@`localhost` stays text'); "
        "CREATE TRIGGER log_items AFTER INSERT ON items "
        "FOR EACH ROW INSERT INTO audit VALUES (NEW.id); "
        "CREATE VIEW item_notes AS SELECT note FROM items; "
        "CREATE FUNCTION doubled(n INT) RETURNS INT DETERMINISTIC RETURN n * 2; "
        "CREATE PROCEDURE item_count() SELECT COUNT(*) FROM items; "
        "CREATE DATABASE copy_db; "
        "CREATE USER copy_user@localhost IDENTIFIED BY 'copy-pw'; "
        "GRANT ALL PRIVILEGES ON copy_db.* TO copy_user@localhost");
    // Dumped without --databases, the file contains no CREATE DATABASE or USE and can load under
    // another name. Routines are left out unless asked for.
    CommandResult dumped =
        runShell("mysqldump --routines --triggers --events origin > /tmp/origin.sql");
    ASSERT_EQ(dumped.status, 0) << dumped.output;
    HttpResponse loaded = importDump("copy_db", gzip(fileText("/tmp/origin.sql")));
    ASSERT_EQ(loaded.status, 200) << loaded.body;

    // Run by the database's own user, each object works with its definer, the loading account.
    exec::RunResult used = mysqlAs(
        "copy_user", "copy-pw", "copy_db",
        "INSERT INTO items VALUES (2, 'new'); SELECT id FROM audit; SELECT note FROM item_notes "
        "ORDER BY note; SELECT doubled(21); CALL item_count();");
    ASSERT_EQ(used.exitCode, 0) << used.err;
    // In order: the trigger logged only the new row 2, the view returns both notes, doubled(21) is
    // 42, and the procedure counts two items. A 1 in the audit table would mean the trigger had
    // fired during the load.
    EXPECT_EQ(used.out, "2\nDEFINER=`root`@`localhost` stays text\nnew\n42\n2\n");
    // One trigger, one view and two routines make four lines. UNION ALL is needed because UNION
    // would fold the equal definers into one.
    EXPECT_EQ(mysqlRoot("SELECT DEFINER FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = "
                        "'copy_db' UNION ALL SELECT DEFINER FROM information_schema.VIEWS WHERE "
                        "TABLE_SCHEMA = 'copy_db' UNION ALL SELECT DEFINER FROM "
                        "information_schema.ROUTINES WHERE ROUTINE_SCHEMA = 'copy_db'"),
              "tamrel_load_copy_db@localhost\ntamrel_load_copy_db@localhost\n"
              "tamrel_load_copy_db@localhost\ntamrel_load_copy_db@localhost\n");
    EXPECT_EQ(lockedState("tamrel_load_copy_db"), "1\n");

    // The database goes, and its loading account with it.
    HttpResponse deleted = client->send({.method = "DELETE",
                                         .path = "/api/v1/databases/copy_db",
                                         .json = Json{{"db_user", "copy_user"}}});
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    // MariaDB keeps grants when a database is dropped, so an account left behind would hold rights
    // on a later database of the same name.
    EXPECT_EQ(mysqlRoot("SELECT User FROM mysql.global_priv WHERE User LIKE 'tamrel%copy%'"), "");
}

TEST_F(MariaDBDumpTest, ALoadTheAgentDiedInIsLockedAtTheNextStart) {
    mysqlRoot("CREATE DATABASE slow_db");
    // The request blocks for as long as the load runs, so it gets its own thread and client.
    // Address and token are copied in, so the thread does not touch the agent object while the
    // test stops and restarts it. The answer is ignored because the connection is meant to break.
    std::thread upload([port = agent->baseUrl(), token = agent->token()] {
        HttpClient own(port, token);
        std::string body =
            "--xYz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"d.sql.gz\"\r\n"
            "Content-Type: application/gzip\r\n\r\n" +
            gzip("SELECT SLEEP(600);\n") + "\r\n--xYz--\r\n";
        (void)own.send({.method = "POST",
                        .path = "/api/v1/databases/slow_db/import",
                        .body = body,
                        .contentType = "multipart/form-data; boundary=xYz"});
    });
    // This text is placed inside double quotes in the shell loop below, so it may contain single
    // quotes only.
    const std::string sessions =
        "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE USER = 'tamrel_load_slow_db'";
    // Up to 1200 tries with pauses of 0.05 seconds give the load at least a minute to log in, well
    // within the 600 seconds it sleeps.
    CommandResult loading = runShell("for i in $(seq 1200); do [ \"$(mariadb -N -e \"" + sessions +
                                     "\")\" = 1 ] && exit 0; sleep 0.05; done; exit 1");
    ASSERT_EQ(loading.status, 0) << "the load never began";
    // The account must be open at this point, or finding it locked after the restart would prove
    // nothing.
    EXPECT_EQ(lockedState("tamrel_load_slow_db"), "0\n");

    // SIGKILL cannot be caught, so the agent gets no chance to lock the account on its way out.
    agent->signal(SIGKILL);
    agent->waitExit();
    // The agent's death closes the connection, so the request returns now and not after the
    // ten-minute sleep.
    upload.join();
    startAgent();
    // The lock is set some time after the start, so the test waits for the log line before it
    // looks at the account.
    ASSERT_TRUE(agent->waitForLog("dump loading accounts left open by an earlier run locked",
                                  std::chrono::seconds(60)))
        << agent->output();
    EXPECT_EQ(lockedState("tamrel_load_slow_db"), "1\n");
    // Locking stops new logins but leaves open sessions running, so the sleeping one must be gone
    // as well.
    EXPECT_EQ(mysqlRoot(sessions), "0\n");
}

}  // namespace
}  // namespace tamrel::test
