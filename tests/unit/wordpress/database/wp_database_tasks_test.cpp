// Database work of an installation through the customer's wp-cli under the recording runner: the
// exact lines, the safety export before an import and the files removed only after it succeeded.
#include "wordpress/database/wp_database_tasks.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "unit/wordpress/wp_fixture.hpp"

namespace tamrel::wordpress {
namespace {

using test::Args;
using test::Calls;

// The commands are only recorded, so the database and the dump files named in these tests need not
// exist.
class WPDatabaseTasks : public ::testing::Test {
  protected:
    // "nobody" stands for the customer: an account every host has.
    tamrel::test::TempDir dir;
    const WPSite site{.dir = dir.path(), .user = "nobody"};
};

TEST_F(WPDatabaseTasks, SearchReplaceOptimizeAndExportLines) {
    exec::RecordingRunner recorder;
    // The line break at the end of wp-cli's output is cut off in the result.
    recorder.answerContaining({"search-replace"}, test::said(0, "wp_options 2\n"));
    auto replaced = searchReplaceWPUrls(site, "http://old.test", "https://new.test");
    ASSERT_TRUE(replaced) << replaced.error().error;
    EXPECT_EQ(dumpJson(tamrel::toJson(*replaced)), R"({"output":"wp_options 2"})");
    ASSERT_TRUE(optimizeWPDatabase(site));
    // With "-" as its target wp-cli writes the dump to standard output, so the export passes
    // through the callback and leaves no file behind.
    ASSERT_TRUE(exportWPDatabase(site, [](std::string_view) { return true; }, {}));
    EXPECT_EQ(test::wpCommands(recorder),
              (Calls{{"search-replace", "http://old.test", "https://new.test", "--all-tables",
                      "--report-changed-only", "--precise"},
                     {"db", "optimize"},
                     {"db", "export", "-"}}));
}

TEST_F(WPDatabaseTasks, RefusalsRunNothingAndFailuresAnswer) {
    {
        exec::RecordingRunner recorder;
        // A value that starts with a dash would be taken by wp-cli as an option, so both sides are
        // checked, and the error names the one refused.
        for (const auto& [oldUrl, newUrl, error] :
             {std::tuple{"--exec=phpinfo();", "x", "invalid old_url"},
              {"http://a.test", "-x", "invalid new_url"}}) {
            auto refused = searchReplaceWPUrls(site, oldUrl, newUrl);
            ASSERT_FALSE(refused) << error;
            EXPECT_EQ(refused.error().status, 400);
            EXPECT_EQ(refused.error().error, error);
            EXPECT_EQ(refused.error().message, "Ungültige URL");
        }
        // A relative path is turned down without asking the customer's account whether the file
        // exists, so the recorder stays empty.
        auto relative = importWPDatabase(site, "dump.sql");
        ASSERT_FALSE(relative);
        EXPECT_EQ(relative.error().status, 400);
        EXPECT_EQ(relative.error().message, "SQL-Datei nicht gefunden");
        EXPECT_TRUE(recorder.calls().empty());
    }
    exec::RecordingRunner recorder;
    recorder.answer({"systemd-run"}, test::said(1, "", "Error: Access denied"));
    // Plain words pass the check, so this failure comes from the command: the status is 500, and
    // the error carries the exit status and what wp-cli wrote to standard error.
    auto replaced = searchReplaceWPUrls(site, "a", "b");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().status, 500);
    EXPECT_EQ(replaced.error().error, "wp-cli: exit status 1: Error: Access denied");
    EXPECT_EQ(replaced.error().message, "Search-Replace fehlgeschlagen");
    EXPECT_FALSE(optimizeWPDatabase(site));
    EXPECT_FALSE(exportWPDatabase(site, [](std::string_view) { return true; }, {}));
}

TEST_F(WPDatabaseTasks, ImportKeepsASafetyExportUntilItSucceeded) {
    exec::RecordingRunner recorder;
    ASSERT_TRUE(importWPDatabase(site, "/var/www/nobody/dump.sql"));
    auto commands = test::wpCommands(recorder);
    // Both sizes are asserted before commands[2][2] is read, since an index past the end would be
    // undefined behaviour instead of a failed test.
    ASSERT_EQ(commands.size(), 5u);
    ASSERT_EQ(commands[2].size(), 3u);
    // The name of the safety export is not fixed beyond its prefix, so it is taken from the
    // recorded export and then required again in the final rm.
    const std::string safety = commands[2][2];
    EXPECT_TRUE(safety.starts_with("/tmp/nobody/wp_pre_import_")) << safety;
    // The order matters: the dump is looked for before anything is made, the 0700 directory keeps
    // the export to the customer alone, and the export comes before the import so that the old
    // state can be restored. The dump and the export go last, once the import has succeeded.
    EXPECT_EQ(commands, (Calls{{"test", "-e", "/var/www/nobody/dump.sql"},
                               {"mkdir", "-p", "-m", "0700", "--", "/tmp/nobody"},
                               {"db", "export", safety},
                               {"db", "import", "/var/www/nobody/dump.sql"},
                               {"rm", "-f", "--", "/var/www/nobody/dump.sql", safety}}));

    // The recorder is the same as before and its list grows, so the checks from here on look at
    // the last command only.
    recorder.answerContaining({"db", "import"}, test::said(1, "", "ERROR 1064"));
    auto failed = importWPDatabase(site, "/var/www/nobody/dump.sql");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 500);
    EXPECT_EQ(failed.error().message, "DB-Import fehlgeschlagen");
    // If the failed import had been followed by the clean-up, the last command would be rm.
    EXPECT_EQ(test::wpCommands(recorder).back()[1], "import");  // nothing removed

    // With the file missing, the existence test must be the last command: no directory, no export,
    // no import.
    recorder.answerContaining({"test", "-e"}, test::said(1, ""));
    auto missing = importWPDatabase(site, "/var/www/nobody/gone.sql");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().status, 400);
    EXPECT_EQ(missing.error().error, "SQL file not found");
    EXPECT_EQ(test::wpCommands(recorder).back(), (Args{"test", "-e", "/var/www/nobody/gone.sql"}));
}

}  // namespace
}  // namespace tamrel::wordpress
