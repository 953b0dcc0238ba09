// Dumps of MariaDB databases through the export and import routes against the real server and
// mysqldump: a dump goes out as a gzip file and loads back; a dump that fails is never delivered
// as a complete file; the client commands in an uploaded dump run nothing.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/fs/unique_fd.hpp"
#include "databases/gzip_stream.hpp"
#include "support/agent_suite.hpp"
#include "support/database_servers.hpp"
#include "support/gunzip_text.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string gzip(std::string_view text) {
    std::string out;
    databases::GzipWriter writer([&](std::string_view b) { out.append(b); });
    EXPECT_TRUE(writer.write(text));
    EXPECT_TRUE(writer.finish());
    return out;
}

class MariaDBDumpTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        startMariaDB();
        startAgent();
    }

    static HttpResponse exportDump(const std::string& db) {
        return client->send({.method = "POST", .path = "/api/v1/databases/" + db + "/export"});
    }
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
    mysqlRoot(
        "CREATE DATABASE store; CREATE TABLE store.items (id INT PRIMARY KEY, name TEXT); "
        "INSERT INTO store.items VALUES (1, 'it''s'), (2, 'back\\\\slash')");
    HttpResponse dump = exportDump("store");
    ASSERT_EQ(dump.status, 200) << dump.body;
    EXPECT_TRUE(dump.error.empty()) << dump.error;
    EXPECT_EQ(dump.header("content-type"), "application/gzip");
    EXPECT_EQ(dump.header("content-disposition"), "attachment; filename=store.sql.gz");
    auto text = gunzip(dump.body);
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_THAT(*text, HasSubstr("CREATE TABLE `items`"));

    mysqlRoot("DROP TABLE store.items");
    HttpResponse loaded = importDump("store", dump.body);
    ASSERT_EQ(loaded.status, 200) << loaded.body;
    EXPECT_EQ(loaded.json()["message"], "Datenbank erfolgreich importiert");
    EXPECT_EQ(mysqlRoot("SELECT id, name FROM store.items ORDER BY id"),
              "1\tit's\n2\tback\\\\slash\n");
}

TEST_F(MariaDBDumpTest, AFailedDumpNeverArrivesAsACompleteFile) {
    // mysqldump stops at the view over a dropped table, after the tables named before it.
    mysqlRoot(
        "CREATE DATABASE broken_small; CREATE TABLE broken_small.a (i INT); "
        "CREATE VIEW broken_small.z AS SELECT i FROM broken_small.a; "
        "DROP TABLE broken_small.a");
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
    HttpResponse big = exportDump("broken_big");
    EXPECT_TRUE(big.status != 200 || !big.error.empty()) << big.status;
    EXPECT_FALSE(gunzip(big.body)) << "the cut dump reads as a complete gzip file";

    EXPECT_EQ(exportDump("no_such_db").status, 500);
}

TEST_F(MariaDBDumpTest, ClientCommandsInAnUploadedDumpRunNothing) {
    mysqlRoot("CREATE DATABASE target");
    for (std::string command : {"\\! touch /tmp/pwned-bang", "system touch /tmp/pwned-system"}) {
        HttpResponse r = importDump(
            "target", gzip("CREATE TABLE before_cmd (i INT);\n" + command + "\nSELECT 1;\n"));
        EXPECT_EQ(r.status, 500) << command << r.body;
        EXPECT_THAT(r.json()["error"].get<std::string>(), StartsWith("mysql import: "));
    }
    EXPECT_FALSE(std::filesystem::exists("/tmp/pwned-bang"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/pwned-system"));
}

TEST_F(MariaDBDumpTest, AnUploadThatIsNoGzipFileOrIsCutIsRefused) {
    mysqlRoot("CREATE DATABASE plain");
    HttpResponse plain = importDump("plain", "CREATE TABLE t (i INT);\n");
    EXPECT_EQ(plain.status, 400);
    EXPECT_EQ(plain.json()["message"], "Datei ist kein gültiges gzip-Archiv");

    std::string packed = gzip("CREATE TABLE t1 (i INT);\n" + std::string(300000, '\n') +
                              "CREATE TABLE t2 (i INT);\n");
    HttpResponse cut = importDump("plain", packed.substr(0, packed.size() / 2));
    EXPECT_EQ(cut.status, 500) << cut.body;
    EXPECT_THAT(cut.json()["error"].get<std::string>(), StartsWith("mysql import: "));
    EXPECT_EQ(mysqlRoot("SHOW TABLES FROM plain LIKE 't2'"), "");

    HttpResponse noDb = importDump("missing_db", gzip("SELECT 1;\n"));
    EXPECT_EQ(noDb.status, 500);
    HttpResponse noFile = client->send({.method = "POST",
                                        .path = "/api/v1/databases/plain/import",
                                        .body = "--b\r\n--b--\r\n",
                                        .contentType = "multipart/form-data; boundary=b"});
    EXPECT_EQ(noFile.status, 400);
    EXPECT_EQ(noFile.json()["message"], "Keine Datei im Upload gefunden (Feld: file)");
}

}  // namespace
}  // namespace tamrel::test
