// The database tools through the API with the sandbox's wp fake: the export streams raw SQL, an
// import works with the customer's rights on the file and its safety export, and no value can
// turn into a wp-cli option.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/wordpress/wp_fake.hpp"
#include "support/agent_suite.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::StartsWith;

// Sends export, import and search-replace requests to a running agent and checks both the HTTP
// answers and the wp-cli calls that the fake recorded. Each request body starts from where(), to
// which a test adds its own fields. The account and the agent are set up once for the suite, while
// the fake is reset before each test, so files written by one test stay on disk for the next.
Json where() {
    return Json{{"linux_username", "alice"},
                {"document_root", "/var/www/customers/alice/public_html"},
                {"wp_path", "/"}};
}

class WPDatabaseTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        // A system account made with -r gets no home directory unless -m asks for it, and
        // public_html is given to alice explicitly because the shell runs as root.
        shell(
            "mkdir -p /var/www/customers && useradd -r -s /bin/sh -m -d "
            "/var/www/customers/alice alice && install -d -o alice -g alice "
            "/var/www/customers/alice/public_html");
        startAgent();
    }
    void SetUp() override { resetWPFake(); }
};

TEST_F(WPDatabaseTest, ExportStreamsRawSQLAndAFailureIsAnEnvelope) {
    answerWP(Json::array({{{"match", {"db", "export"}}, {"stdout", "CREATE TABLE wp_posts;\n"}}}));
    HttpResponse r = client->post("/api/v1/wordpress/export-db", where());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body, "CREATE TABLE wp_posts;\n");
    EXPECT_THAT(r.header("content-type"), StartsWith("application/sql"));
    EXPECT_THAT(r.header("content-disposition"), StartsWith("attachment; filename=\"wp_db_"));

    // The failure has to be known before a 200 goes out, or a broken dump would reach the customer
    // as a good download.
    answerWP(Json::array({{{"match", {"db", "export"}}, {"stderr", "Error: db"}, {"exit", 1}}}));
    HttpResponse failed = client->post("/api/v1/wordpress/export-db", where());
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.json()["message"], "DB-Export fehlgeschlagen");
}

TEST_F(WPDatabaseTest, ImportWorksWithTheCustomersRightsOnTheFile) {
    auto import = [](const std::string& path) {
        Json body = where();
        body["sql_path"] = path;
        return client->post("/api/v1/wordpress/db-import", body);
    };
    HttpResponse missing = import("/var/www/customers/alice/none.sql");
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.json()["error"], "SQL file not found");
    // The file is looked up before the safety export, so a wrong path costs no wp-cli run.
    EXPECT_TRUE(wpCalls().empty());

    const std::string sql = "/var/www/customers/alice/dump.sql";
    shell("runuser -u alice -- touch " + sql);
    answerWP(Json::array({{{"match", {"db", "import"}}, {"stderr", "Error: bad"}, {"exit", 1}}}));
    HttpResponse failed = import(sql);
    EXPECT_EQ(failed.status, 500);
    // The safety export comes first and the import second; argv[3] is the file name, after --path,
    // db and the subcommand.
    ASSERT_EQ(wpCalls().size(), 2u);
    std::string safety = wpCalls()[0]["argv"][3];
    EXPECT_THAT(safety, StartsWith("/tmp/alice/wp_pre_import_"));
    // A failed import leaves the customer's file in place; only the successful one below removes
    // it.
    EXPECT_TRUE(stdfs::exists(sql));

    resetWPFake();
    shell("runuser -u alice -- sh -c 'echo x > " + safety + "'");
    HttpResponse done = import(sql);
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_FALSE(stdfs::exists(sql));

    // A file the customer may read but not remove stays, whatever root could do.
    shell("echo 'SELECT 1;' > /var/tmp/shared.sql && chmod 0644 /var/tmp/shared.sql");
    // /var/tmp has the sticky bit, so alice cannot unlink root's file there. The answer is still
    // 200, because a file that cannot be removed does not undo the import.
    EXPECT_EQ(import("/var/tmp/shared.sql").status, 200);
    EXPECT_TRUE(stdfs::exists("/var/tmp/shared.sql"));
}

TEST_F(WPDatabaseTest, SearchReplaceRefusesValuesThatWouldBeOptions) {
    Json body = where();
    // wp-cli would read this as its global --exec option and run the PHP in it, so the value has
    // to be refused before any process starts.
    body["old_url"] = "--exec=system('id');";
    body["new_url"] = "https://new.test";
    HttpResponse r = client->post("/api/v1/wordpress/search-replace", body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "invalid old_url");
    EXPECT_TRUE(wpCalls().empty());

    body["old_url"] = "https://old.test";
    HttpResponse ok = client->post("/api/v1/wordpress/search-replace", body);
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(wpCalls()[0]["argv"], Json({"--path=/var/www/customers/alice/public_html",
                                          "search-replace", "https://old.test", "https://new.test",
                                          "--all-tables", "--report-changed-only", "--precise"}));
}

}  // namespace
}  // namespace tamrel::test
