// Moving a site from a ZIP backup into an installation: what is unpacked where, the dump kept out
// of the served tree and removed only after its import, the wp-cli lines under the recording
// runner with the password only on standard input, and the refusals that unpack nothing.
#include "wordpress/installation/wp_site_migration.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <utility>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include "core/fs/unique_fd.hpp"
#include "support/temp_dir.hpp"
#include "unit/wordpress/wp_fixture.hpp"

namespace tamrel::wordpress {
namespace {

namespace stdfs = std::filesystem;
using test::Calls;

// A ZIP archive at `path` holding `files` (name, content).
void writeZip(const std::string& path,
              const std::vector<std::pair<std::string, std::string>>& files) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_filename(a, path.c_str());
    for (const auto& [name, content] : files) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        // The size must be on the entry before its header goes out, because it tells libarchive
        // how many data bytes belong to the entry: "<?php // index" is announced and written as 14
        // bytes.
        archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
        archive_write_header(a, e);
        archive_write_data(a, content.data(), content.size());
        archive_entry_free(e);
    }
    // Closing writes the ZIP's central directory, so a reader finds a complete archive only after
    // this call.
    archive_write_close(a);
    archive_write_free(a);
}

class WPSiteMigration : public ::testing::Test {
  protected:
    // "nobody" stands for the customer: an account every host has; its home is its own, as the
    // unpacking runs with its rights.
    WPSiteMigration() {
        // Only the home is made here, not public_html below it, so a test can tell from a missing
        // site directory that nothing was unpacked. The change of owner needs root rights, and the
        // owner check on index.php depends on it.
        stdfs::create_directories(home);
        ::chown(home.c_str(), 65534, 65534);
        archivePath = root / "backup.zip";
    }

    // Packs `files` and passes the migration an open descriptor instead of a path. The descriptor
    // stays owned by this function and closes on return. The command runner is not a parameter
    // either: a test has to create its recorder before calling this, or its answers are not in
    // place.
    Outcome<WPMigrated> migrate(const std::vector<std::pair<std::string, std::string>>& files,
                                const WPMigration& migration) {
        writeZip(archivePath, files);
        fs::UniqueFd archive(::open(archivePath.c_str(), O_RDONLY | O_CLOEXEC));
        return migrateWPSite(site, root.path(), archive.get(), migration, {});
    }

    // Must stay the first member: `home` and `site` are built from it, and members are initialised
    // in the order of their declaration.
    tamrel::test::TempDir root;
    const std::string home = root / "nobody";
    const WPSite site{.dir = root / "nobody/public_html", .user = "nobody"};
    std::string archivePath;
    // The apostrophe in the password is deliberate input: it must be accepted and arrive
    // unchanged, while the same character in a URL is refused further down.
    const WPMigration migration{.oldUrl = "http://old.test",
                                .newUrl = "https://new.test",
                                .dbName = "wp_db",
                                .dbUser = "wp_user",
                                .dbPassword = "it's secret"};
    // Both entries lie under one top folder, "site/", which does not appear in the target:
    // site/index.php becomes public_html/index.php.
    const std::vector<std::pair<std::string, std::string>> backup = {
        {"site/index.php", "<?php // index"}, {"site/backup.sql", "CREATE TABLE t (x int);"}};
};

TEST_F(WPSiteMigration, UnpacksImportsTheDumpOutsideTheTreeAndMovesTheUrl) {
    exec::RecordingRunner recorder;
    // An answer belongs to the command containing these words. Commands without an answer, such as
    // the import, count as succeeded. The line breaks at the end of both answers must be gone from
    // the JSON.
    recorder.answerContaining({"core", "version"}, test::said(0, "6.5.2\n"));
    recorder.answerContaining({"option", "get", "blogname"}, test::said(0, "My Blog\n"));
    auto migrated = migrate(backup, migration);
    ASSERT_TRUE(migrated) << migrated.error().error;
    EXPECT_EQ(dumpJson(tamrel::toJson(*migrated)),
              R"({"wp_version":"6.5.2","site_title":"My Blog"})");

    const std::string dump = home + "/.wp-migration/backup.sql";
    // The lists are compared in order. The database settings come before the import, which needs
    // them to connect, and the import comes before search-replace, which can only change tables
    // already loaded.
    EXPECT_EQ(test::wpCommands(recorder),
              (Calls{{"config", "set", "DB_NAME", "wp_db"},
                     {"config", "set", "DB_USER", "wp_user"},
                     {"config", "set", "DB_PASSWORD", "--prompt=value"},
                     {"config", "set", "DB_HOST", "localhost"},
                     {"db", "import", dump},
                     {"search-replace", "http://old.test", "https://new.test", "--all-tables",
                      "--precise"},
                     {"option", "update", "siteurl", "https://new.test"},
                     {"option", "update", "home", "https://new.test"},
                     {"core", "version"},
                     {"option", "get", "blogname"}}));
    // Index 2 is the third command above, the one with --prompt=value. The newline ends the value
    // that wp-cli reads at its prompt.
    EXPECT_EQ(test::customerInputs(recorder)[2], "it's secret\n");

    EXPECT_EQ(test::fileText(site.dir + "/index.php"), "<?php // index");
    struct stat st {};
    ASSERT_EQ(::stat((site.dir + "/index.php").c_str(), &st), 0);
    // 65534 is the owner the home was given, so the files were not left to the account running the
    // test.
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_FALSE(stdfs::exists(site.dir + "/backup.sql"));
    // This path was an argument of the import above, so the dump did exist there during the run
    // and was removed afterwards.
    EXPECT_FALSE(stdfs::exists(dump));
}

TEST_F(WPSiteMigration, AFailedImportKeepsTheDumpAndNoDumpStopsAfterTheConfig) {
    {
        exec::RecordingRunner recorder;
        // Only the import fails; the config commands before it have no answer set and succeed. The
        // error text must come back without its line break.
        recorder.answerContaining({"db", "import"}, test::said(1, "", "ERROR 1064 (42000)\n"));
        auto failed = migrate(backup, migration);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().status, 500);
        EXPECT_EQ(failed.error().error, "ERROR 1064 (42000)");
        EXPECT_EQ(failed.error().message, "Datenbank-Import fehlgeschlagen");
        // The dump survives the failure, so the import can be repeated, but even then it is not
        // left where the web server would deliver it.
        EXPECT_TRUE(stdfs::exists(home + "/.wp-migration/backup.sql"));
        EXPECT_FALSE(stdfs::exists(site.dir + "/backup.sql"));
    }
    exec::RecordingRunner recorder;
    // The dump kept by the first block still lies in .wp-migration. This archive brings none, and
    // the leftover must not be taken for its dump.
    auto noDump = migrate({{"site/index.php", "<?php"}}, migration);
    ASSERT_FALSE(noDump);
    EXPECT_EQ(noDump.error().error, "no sql dump in package");
    EXPECT_EQ(noDump.error().message,
              "Kein Datenbank-Dump im Archiv gefunden — Migration unvollständig");
    // The four are the settings DB_NAME, DB_USER, DB_PASSWORD and DB_HOST; without a dump neither
    // an import nor a URL change follows.
    EXPECT_EQ(test::wpCommands(recorder).size(), 4u);
}

TEST_F(WPSiteMigration, ValuesWpCliWouldMisreadUnpackNothing) {
    struct Case {
        WPMigration migration;
        const char* error;
    };
    const WPMigration m = migration;
    // Each case spoils one field and keeps the other four valid, so the error has to name exactly
    // that field. "--exec=x" would reach wp-cli as an option instead of a search text, and a
    // carriage return would upset the single line on which the password is sent.
    for (const Case& c :
         {Case{{"--exec=x", m.newUrl, m.dbName, m.dbUser, m.dbPassword}, "invalid old_url"},
          {{m.oldUrl, "https://a.test'", m.dbName, m.dbUser, m.dbPassword}, "invalid new_url"},
          {{m.oldUrl, m.newUrl, "db\nx", m.dbUser, m.dbPassword}, "invalid db_name"},
          {{m.oldUrl, m.newUrl, m.dbName, "u\\", m.dbPassword}, "invalid db_user"},
          {{m.oldUrl, m.newUrl, m.dbName, m.dbUser, "pw\r"}, "invalid db_password"}}) {
        exec::RecordingRunner recorder;
        auto refused = migrate(backup, c.migration);
        ASSERT_FALSE(refused) << c.error;
        EXPECT_EQ(refused.error().status, 400);
        EXPECT_EQ(refused.error().error, c.error);
        EXPECT_TRUE(recorder.calls().empty());
        // The loop reuses one fixture, so a directory left by any refused case would also fail the
        // cases after it.
        EXPECT_FALSE(stdfs::exists(site.dir));
    }
}

}  // namespace
}  // namespace tamrel::wordpress
