// Migration of a site from an uploaded ZIP archive through the API, with the sandbox's wp fake:
// the archive unpacks into the installation as the customer's files, never through a link, within
// the configured bounds; the database dump leaves the served tree before anything else happens;
// and the database password reaches wp-cli only on its standard input.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/host/user_account.hpp"
#include "host/wordpress/wp_fake.hpp"
#include "support/agent_suite.hpp"
#include "support/files.hpp"
#include "support/tar_gz.hpp"

namespace tamrel::test {
namespace {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Posts hand-built multipart forms with small ZIP archives to the migrate route, then checks the
// unpacked files, their owners and the recorded wp-cli calls. migrationFields() and siteZip() give
// a complete form and a complete archive, a test spoils one or the other, and migrate() sends
// them. The account and the agent with its low size bounds last for the whole suite. SetUp()
// clears the installation, the private dump directory and a root-owned canary directory, so each
// test starts from the same tree.
const std::string home = "/var/www/customers/alice";
// These strings are built in the order they are defined, so home has to stay above wpDir and
// privateDump.
const std::string wpDir = home + "/public_html";
const std::string privateDump = home + "/.wp-migration/db.sql";

// The order counts, since tests reach fields by position: pop_back() drops db_password and index 2
// is old_url. The password holds both kinds of quote, which would break a value pasted into a
// shell command or PHP source.
std::vector<std::pair<std::string, std::string>> migrationFields() {
    return {{"linux_username", "alice"},     {"document_root", wpDir},
            {"old_url", "https://old.test"}, {"new_url", "https://alice.test"},
            {"db_name", "alice_wp"},         {"db_user", "alice_wp"},
            {"db_password", "pw-'Secret\"9"}};
}

class WPMigrateTest : public AgentSuite {
  protected:
    static void SetUpTestSuite() {
        shell("mkdir -p /var/www/customers && useradd -r -s /bin/sh -m -d " + home +
              " alice && install -d -o alice -g alice " + wpDir);
        // The bounds are low enough for archives of a few kilobytes to cross them, while siteZip()
        // stays far below both.
        startAgent(
            {.env = {{"SITE_IMPORT_MAX_BYTES", "6000"}, {"SITE_IMPORT_MAX_FILE_BYTES", "4000"}}});
    }
    void SetUp() override {
        resetWPFake();
        // The glob skips names that begin with a dot, so a dotfile unpacked into the document root
        // would survive into the next test.
        shell("rm -rf " + wpDir + "/* " + home + "/.wp-migration /var/tmp/wp-canary && mkdir -p " +
              "/var/tmp/wp-canary && echo root > /var/tmp/wp-canary/passwd");
    }
    // Without a zip the file part is left out entirely, which is not the same as sending an empty
    // file. The boundary must not occur in a field value or in the archive's bytes, as nothing
    // here is escaped.
    static HttpResponse migrate(const std::vector<std::pair<std::string, std::string>>& fields,
                                const std::optional<std::string>& zip) {
        std::string body;
        for (const auto& [name, value] : fields) {
            body += "--b0und\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
                    value + "\r\n";
        }
        if (zip) {
            body +=
                "--b0und\r\nContent-Disposition: form-data; name=\"file\"; "
                "filename=\"site.zip\"\r\nContent-Type: application/zip\r\n\r\n" +
                *zip + "\r\n";
        }
        body += "--b0und--\r\n";
        return client->send({.method = "POST",
                             .path = "/api/v1/wordpress/migrate",
                             .body = body,
                             .contentType = "multipart/form-data; boundary=b0und"});
    }
    // Everything sits in one wrapper folder, which the migration has to strip. Of the two dumps at
    // the top, db.sql is the one imported, and dump.sql.gz stays behind as an ordinary file.
    static std::string siteZip() {
        return zipArchive({tarDir("site/"), tarFile("site/wp-config.php", "<?php // config"),
                           tarFile("site/index.php", "<?php // index"),
                           tarFile("site/dump.sql.gz", "gz"), tarFile("site/db.sql", "CREATE;"),
                           tarFile("site/wp-content/uploads/a.jpg", "jpg")});
    }
};

TEST_F(WPMigrateTest, RefusesIncompleteRequestsBeforeAnythingIsUnpacked) {
    auto fields = migrationFields();
    fields.pop_back();  // no db_password
    HttpResponse missing = migrate(fields, siteZip());
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.json()["error"], "missing fields");

    HttpResponse noFile = migrate(migrationFields(), std::nullopt);
    EXPECT_EQ(noFile.status, 400);
    EXPECT_EQ(noFile.json()["error"], "no file");
    EXPECT_EQ(noFile.json()["message"], "Keine Backup-Datei empfangen");

    // A JSON body is no multipart form at all, so it gets a message of its own rather than the one
    // for missing fields.
    HttpResponse notAForm = client->post("/api/v1/wordpress/migrate", Json::object());
    EXPECT_EQ(notAForm.status, 400);
    EXPECT_EQ(notAForm.json()["message"], "Ungültiger Upload");

    fields = migrationFields();
    fields[2].second = "--exec=system('id');";
    HttpResponse option = migrate(fields, siteZip());
    EXPECT_EQ(option.status, 400);
    EXPECT_EQ(option.json()["error"], "invalid old_url");
    // Two of the four requests carried a good archive, so an empty directory shows that the fields
    // are checked before unpacking.
    EXPECT_TRUE(stdfs::is_empty(wpDir));
    EXPECT_TRUE(wpCalls().empty());
}

TEST_F(WPMigrateTest, UnpacksForTheCustomerAndImportsTheDumpFromOutsideTheDocumentRoot) {
    answerWP(Json::array({{{"match", {"core", "version"}}, {"stdout", "6.1.9\n"}},
                          {{"match", {"option", "get", "blogname"}}, {"stdout", "Alice\n"}}}));
    HttpResponse r = migrate(migrationFields(), siteZip());
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["data"], Json({{"wp_version", "6.1.9"}, {"site_title", "Alice"}}));
    EXPECT_EQ(r.json()["message"], "Migration abgeschlossen");

    const uid_t alice = host::lookupUserAccount("alice").value().uid;
    // The archive has no entries for wp-content and uploads themselves. They are created as
    // parents of a.jpg and must belong to alice too, or WordPress could not write there.
    for (const char* name : {"wp-config.php", "index.php", "wp-content", "wp-content/uploads",
                             "wp-content/uploads/a.jpg", "dump.sql.gz"}) {
        EXPECT_EQ(ownerOf(wpDir + "/" + name), alice) << name;
    }
    EXPECT_EQ(fileText(wpDir + "/index.php"), "<?php // index");
    EXPECT_FALSE(stdfs::exists(wpDir + "/site"));
    EXPECT_FALSE(stdfs::exists(wpDir + "/db.sql"));
    // After a successful import the private copy is deleted, while its directory remains, closed
    // to everyone but its owner.
    EXPECT_FALSE(stdfs::exists(privateDump));
    EXPECT_EQ(modeOf(home + "/.wp-migration"), 0700u);

    auto calls = wpCalls();
    // The first four calls write the configuration, the fifth imports and the sixth rewrites the
    // URLs. The import needs the new credentials in wp-config.php, and the rewrite needs the
    // imported rows.
    ASSERT_EQ(calls.size(), 10u);
    const std::string path = "--path=" + wpDir;
    EXPECT_EQ(calls[0]["argv"], Json({path, "config", "set", "DB_NAME", "alice_wp"}));
    // With --prompt=value wp-cli reads the value from standard input, which keeps it out of the
    // process list; the line end finishes the answer.
    EXPECT_EQ(calls[2]["argv"], Json({path, "config", "set", "DB_PASSWORD", "--prompt=value"}));
    EXPECT_EQ(calls[2]["stdin"], "pw-'Secret\"9\n");
    EXPECT_EQ(calls[3]["argv"], Json({path, "config", "set", "DB_HOST", "localhost"}));
    EXPECT_EQ(calls[4]["argv"], Json({path, "db", "import", privateDump}));
    EXPECT_EQ(calls[5]["argv"], Json({path, "search-replace", "https://old.test",
                                      "https://alice.test", "--all-tables", "--precise"}));
    for (const Json& call : calls) {
        EXPECT_EQ(call["uid"], alice);
        // The search is for a part of the password without quotes, because dump() would escape the
        // double quote and the full password would never match.
        EXPECT_THAT(call["argv"].dump(), Not(HasSubstr("Secret")));
    }
    EXPECT_THAT(agent->output(), Not(HasSubstr("Secret")));
}

TEST_F(WPMigrateTest, AFailedImportKeepsTheDumpPrivateAndAnswersWpCliErrors) {
    answerWP(Json::array(
        {{{"match", {"db", "import"}}, {"stderr", "ERROR 1064 near 'x'\n"}, {"exit", 1}}}));
    HttpResponse r = migrate(migrationFields(), siteZip());
    EXPECT_EQ(r.status, 500);
    // The error is what wp-cli wrote to its standard error, with the trailing line end trimmed.
    EXPECT_EQ(r.json()["error"], "ERROR 1064 near 'x'");
    EXPECT_EQ(r.json()["message"], "Datenbank-Import fehlgeschlagen");
    EXPECT_EQ(fileText(privateDump), "CREATE;");
    EXPECT_FALSE(stdfs::exists(wpDir + "/db.sql"));

    // Without a dump at the top the migration stops after the configuration.
    resetWPFake();
    // SetUp() ran only once for this test, so the tree is cleared by hand. The dump directory is
    // not cleared here: a db.sql kept there from the failed import must not pass for this
    // package's dump.
    shell("rm -rf " + wpDir + "/*");
    // With two names at the top there is no wrapper folder to strip, so sql/db.sql stays one level
    // down and does not count as a dump.
    HttpResponse none = migrate(
        migrationFields(), zipArchive({tarFile("index.php", "i"), tarFile("sql/db.sql", "x")}));
    EXPECT_EQ(none.status, 500);
    EXPECT_EQ(none.json()["error"], "no sql dump in package");
    EXPECT_EQ(wpCalls().size(), 4u);

    // A failing configuration stops before the import.
    resetWPFake();
    answerWP(
        Json::array({{{"match", {"config", "set"}}, {"stderr", "no wp-config"}, {"exit", 1}}}));
    HttpResponse config = migrate(migrationFields(), siteZip());
    EXPECT_EQ(config.status, 500);
    EXPECT_EQ(config.json()["message"],
              "wp-config.php konnte nicht mit den neuen DB-Zugangsdaten aktualisiert werden");
    // The first failing config set ends the run, so the other three settings are never tried.
    EXPECT_EQ(wpCalls().size(), 1u);
}

TEST_F(WPMigrateTest, ArchivesThatClimbOutOrGrowTooLargeStop) {
    struct Case {
        std::string zip;
        std::string error;
    };
    // The second archive breaks the bound for one entry, 4500 bytes against 4000. In the third
    // each entry fits, but 3000 + 3500 = 6500 exceeds the total of 6000. Each archive opens with a
    // harmless entry, so the check has to hold for later entries as well.
    for (const Case& c :
         {Case{zipArchive({tarFile("ok.php", "ok"), tarFile("../evil.php", "evil")}),
               "zip entry escapes destination: ../evil.php"},
          {zipArchive({tarFile("a.php", "a"), tarFile("big.php", std::string(4500, 'b'))}),
           "extract " + wpDir + "/big.php: entry holds more than 4000 bytes"},
          {zipArchive({tarFile("a.php", std::string(3000, 'a')),
                       tarFile("b.php", std::string(3500, 'b'))}),
           "extract " + wpDir + "/b.php: archive unpacks to more than 6000 bytes"}}) {
        HttpResponse r = migrate(migrationFields(), c.zip);
        EXPECT_EQ(r.status, 500);
        EXPECT_EQ(r.json()["error"], c.error);
        EXPECT_EQ(r.json()["message"], "ZIP konnte nicht entpackt werden");
    }
    // Seen from public_html, ../evil.php would land in alice's home.
    EXPECT_FALSE(stdfs::exists(home + "/evil.php"));
    EXPECT_TRUE(wpCalls().empty());
}

TEST_F(WPMigrateTest, LinksInTheInstallationLeadNowhere) {
    // The links are made as alice, as a customer could make them. One stands where the archive has
    // a file and gives way; the other stands where it needs a directory and stops the unpacking.
    shell("runuser -u alice -- ln -s /var/tmp/wp-canary/passwd " + wpDir + "/index.php");
    shell("runuser -u alice -- ln -s /var/tmp/wp-canary " + wpDir + "/wp-content");
    HttpResponse r = migrate(migrationFields(), siteZip());
    EXPECT_EQ(r.status, 500);
    EXPECT_THAT(std::string(r.json()["error"]), HasSubstr("wp-content"));
    EXPECT_EQ(fileText("/var/tmp/wp-canary/passwd"), "root\n");
    EXPECT_EQ(ownerOf("/var/tmp/wp-canary/passwd"), 0u);
    EXPECT_EQ(ownerOf("/var/tmp/wp-canary"), 0u);
    // An uploads directory here would mean that wp-content had been followed into the canary.
    EXPECT_FALSE(stdfs::exists("/var/tmp/wp-canary/uploads"));
    EXPECT_FALSE(stdfs::is_symlink(wpDir + "/index.php"));
}

}  // namespace
}  // namespace tamrel::test
