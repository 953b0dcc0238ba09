// Optimizing, exporting and importing a Joomla installation's database under the recording runner:
// the statements and client command lines, the customer's removal of an imported file, and the
// refusal of each step.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "core/exec/recording_runner.hpp"
#include "joomla/database/joomla_database_changes.hpp"
#include "joomla/database/joomla_database_export.hpp"
#include "support/customer_commands.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::joomla {
namespace {

// Each test gets a fresh fixture and so an empty home: until configuration() is called there is no
// configuration.php, which is how the tests reach the refusal for an unreadable one.
class JoomlaDatabase : public ::testing::Test {
  protected:
    // "nobody" stands for the customer: an account every host has.
    JoomlaSite site() const {
        return {.dir = home / "public_html", .user = "nobody", .home = home.path()};
    }
    // Writes the file anew on each call, so a test can move from one state to the next. An empty
    // `db` keeps the $db line but leaves its value blank, a different refusal from a missing file.
    void configuration(std::string_view db) const {
        home.write("public_html/configuration.php",
                   "<?php\nclass JConfig {\n\tpublic $user = 'shop';\n\tpublic $password = 's3';\n"
                   "\tpublic $db = '" +
                       std::string(db) + "';\n\tpublic $dbprefix = 'jx_';\n}\n");
    }

    test::TempDir home;
};

TEST_F(JoomlaDatabase, OptimizesEveryTableInOneStatement) {
    configuration("shopdb");
    exec::RecordingRunner recorder;
    // The answer is chosen by the leading word of the command, so the listing and the OPTIMIZE
    // statement both get this text. The blank line between the tables must not become a table
    // name.
    recorder.answer({"mysql"}, exec::RunResult{.exitCode = 0, .out = "jx_users\n\njx_content\n"});
    auto done = optimizeJoomlaDatabase(site());
    ASSERT_TRUE(done) << done.error().error;
    // Database and table names are quoted with backticks, and both tables go into a single
    // statement, so the client runs twice however many tables there are.
    EXPECT_EQ(recorder.inputs(), (std::vector<std::string>{
                                     "SHOW TABLES FROM `shopdb`",
                                     "OPTIMIZE TABLE `shopdb`.`jx_users`, `shopdb`.`jx_content`"}));
    // The output loses its trailing newline but keeps the inner blank line, while the count covers
    // the two real names only.
    EXPECT_EQ(dumpJson(toJson(*done)),
              R"({"output":"jx_users\n\njx_content","tables_optimized":2})");

    // An empty database runs no optimization.
    exec::RecordingRunner empty;
    // The newer recorder now receives the commands. It has no answer set, which counts as success
    // with empty output: the listing names no table, so one call is all that is recorded.
    done = optimizeJoomlaDatabase(site());
    ASSERT_TRUE(done);
    EXPECT_EQ(done->tablesOptimized, 0u);
    EXPECT_EQ(empty.calls().size(), 1u);
}

TEST_F(JoomlaDatabase, OptimizeRefusals) {
    exec::RecordingRunner recorder;
    // No configuration has been written yet, so the first refusal is about the file itself. The
    // steps then follow the order of the checks: file, database name, client.
    auto done = optimizeJoomlaDatabase(site());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "configuration.php konnte nicht gelesen werden");
    configuration("");
    done = optimizeJoomlaDatabase(site());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().error, "db name not found in config");
    EXPECT_EQ(done.error().message, "Datenbankname nicht in Configuration gefunden");
    // Covers both refusals above: the configuration is checked before the client is started.
    EXPECT_TRUE(recorder.calls().empty());

    configuration("shopdb");
    recorder.answer({"mysql"}, exec::RunResult{.exitCode = 1, .err = "denied\n"});
    done = optimizeJoomlaDatabase(site());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().status, 500);
    // The technical error joins the program, its exit status and its error output without the
    // trailing newline; the message beside it is the German text for the user.
    EXPECT_EQ(done.error().error, "mysql: exit status 1: denied");
    EXPECT_EQ(done.error().message, "Tabellen konnten nicht gelesen werden");
}

TEST_F(JoomlaDatabase, ImportFeedsTheFileInSandboxModeThenTheCustomerRemovesIt) {
    configuration("shopdb");
    const std::string dump = home.write("backup/site.sql", "INSERT INTO t VALUES (1);\n");
    exec::RecordingRunner recorder;
    ASSERT_TRUE(importJoomlaDatabase(site(), dump));
    auto calls = recorder.calls();
    ASSERT_EQ(calls.size(), 3u);  // the client, the customer's removal and its scope's sweep
    ASSERT_EQ(calls[0].size(), 6u);
    EXPECT_EQ(calls[0][0], "mysql");
    // The path of the defaults file is not fixed, so only the option is compared here and the
    // remaining arguments are checked from index 2 on. The exact list also shows that neither
    // account nor password is on the command line.
    EXPECT_TRUE(calls[0][1].starts_with("--defaults-file="));
    EXPECT_EQ(
        std::vector<std::string>(calls[0].begin() + 2, calls[0].end()),
        (std::vector<std::string>{"--protocol=socket", "--binary-mode", "--sandbox", "shopdb"}));
    // The "--" ends the options of rm, so a path starting with a dash would still be taken as a
    // file.
    EXPECT_EQ(test::customerCommands(recorder),
              (std::vector<std::vector<std::string>>{{"rm", "-f", "--", dump}}));
}

TEST_F(JoomlaDatabase, ImportRefusals) {
    const std::string dump = home.write("backup/site.sql", "SELECT 1;\n");
    // The link points at a valid dump inside the home, so its refusal can only come from its being
    // a link.
    std::filesystem::create_symlink(dump, home / "backup/link.sql");
    exec::RecordingRunner recorder;
    // A missing file, a link and a file outside the home are refused before anything else.
    for (std::string path :
         {home / "backup/none.sql", home / "backup/link.sql", std::string("/etc/hostname")}) {
        auto imported = importJoomlaDatabase(site(), path);
        ASSERT_FALSE(imported);
        EXPECT_EQ(imported.error().status, 400);
        EXPECT_EQ(imported.error().error, "SQL file not found");
        EXPECT_EQ(imported.error().message, "SQL-Datei nicht gefunden");
    }
    // The dump itself is acceptable, so the checks now get as far as the configuration.
    auto imported = importJoomlaDatabase(site(), dump);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().message, "configuration.php konnte nicht gelesen werden");
    configuration("");
    imported = importJoomlaDatabase(site(), dump);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().error, "db name not found");
    EXPECT_TRUE(recorder.calls().empty());

    // A failed import keeps the file and answers what the client said.
    configuration("shopdb");
    // Here the client's words come from its standard output, and unlike in the optimize case their
    // trailing newline stays in the error.
    recorder.answer({"mysql"}, exec::RunResult{.exitCode = 1, .out = "ERROR 1064 at line 1\n"});
    imported = importJoomlaDatabase(site(), dump);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().status, 500);
    EXPECT_EQ(imported.error().error, "import: exit status 1: ERROR 1064 at line 1\n");
    EXPECT_EQ(imported.error().message, "DB-Import fehlgeschlagen");
    // One call means the client ran and no removal followed, so the customer can correct the dump
    // and try again.
    EXPECT_EQ(recorder.calls().size(), 1u);
}

TEST_F(JoomlaDatabase, ExportDumpsWithTheInstallationsAccountUnderATimeStampedName) {
    configuration("shopdb");
    exec::RecordingRunner recorder;
    auto prepared = prepareJoomlaExport(site());
    ASSERT_TRUE(prepared) << prepared.error().error;
    EXPECT_TRUE(RE2::FullMatch(prepared->fileName, R"(joomla_db_\d{4}-\d\d-\d\d_\d{6}\.sql)"))
        << prepared->fileName;
    // The callback takes each piece of the dump and returns true to go on. The recorder ends up
    // with a single call, so preparing the export ran no command of its own.
    ASSERT_TRUE(prepared->stream(site(), [](std::string_view) { return true; }, {}));
    auto calls = recorder.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][0], "mysqldump");
    EXPECT_TRUE(calls[0][1].starts_with("--defaults-file="));
    // With --single-transaction the dump reads transactional tables from one consistent snapshot
    // without locking them for its whole length.
    EXPECT_EQ(std::vector<std::string>(calls[0].begin() + 2, calls[0].end()),
              (std::vector<std::string>{"--protocol=socket", "--single-transaction", "shopdb"}));

    recorder.answer({"mysqldump"}, exec::RunResult{.exitCode = 2, .err = "Access denied\n"});
    // The same prepared export can be streamed again. A failure of mysqldump shows up only here,
    // after preparing has succeeded, and carries an error text rather than a refusal with status
    // and message.
    auto streamed = prepared->stream(site(), [](std::string_view) { return true; }, {});
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error().text(), "mysqldump: exit status 2: Access denied");
}

TEST_F(JoomlaDatabase, ExportRefusals) {
    exec::RecordingRunner recorder;
    auto refusal = [&] {
        auto prepared = prepareJoomlaExport(site());
        EXPECT_FALSE(prepared);
        // Should the export be prepared after all, an empty Refusal is returned, so the
        // comparisons fail in the normal way instead of reading an error that is not there.
        return prepared ? Refusal{} : prepared.error();
    };
    EXPECT_EQ(refusal().message, "configuration.php konnte nicht gelesen werden");
    configuration("");
    Refusal noName = refusal();
    EXPECT_EQ(noName.status, 500);
    EXPECT_EQ(noName.error, "db name not found");
    EXPECT_EQ(noName.message, "Datenbankname nicht gefunden");
    // An account the client would run as root is refused before anything runs.
    home.write("public_html/configuration.php",
               "<?php\nclass JConfig {\n\tpublic $user = 'root';\n\tpublic $db = 'shopdb';\n}\n");
    // The database name is present this time, so the refusal rests on the account alone.
    Refusal rootAccount = refusal();
    EXPECT_EQ(rootAccount.error, "database account of configuration.php: $user root refused");
    EXPECT_EQ(rootAccount.message, "DB-Export fehlgeschlagen");
    EXPECT_TRUE(recorder.calls().empty());
}

}  // namespace
}  // namespace tamrel::joomla
