// Core, plugin and theme updates through the customer's wp-cli under the recording runner: the
// wp-cli lines in their order, the snapshot before a core update, the refusals that run nothing
// and the answers' keys.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "unit/wordpress/wp_fixture.hpp"
#include "wordpress/updates/wp_core_update.hpp"
#include "wordpress/updates/wp_extension_update.hpp"

namespace tamrel::wordpress {
namespace {

using test::Calls;

// Each test gets a temporary tree with a customer's home and site directory in it, calls an update
// function and compares the recorded commands with a full expected list. The functions are not
// handed a runner, so a test must create its RecordingRunner, and script the answers it needs,
// before the call. Snapshots are real files below the temporary root, while the rollback's backup
// is just a path in the recorded commands. Failures of core updates carry a plain error text;
// those of rollbacks and extension updates carry a status, an error and a message.
class WPUpdates : public ::testing::Test {
  protected:
    WPUpdates() { std::filesystem::create_directories(site.dir); }

    // The snapshots in the customer's home.
    std::vector<std::string> snapshots() const {
        std::vector<std::string> names;
        // With an error code the iterator does not throw when the directory is missing: it starts
        // at its end, so no snapshot directory reads as no snapshots. The order of entries is
        // unspecified, so a test that looks at several names has to sort them.
        std::error_code ignored;
        for (const auto& entry :
             std::filesystem::directory_iterator(root / "nobody/.wp-snapshots", ignored)) {
            names.push_back(entry.path().filename());
        }
        return names;
    }

    // "nobody" stands for the customer: an account every host has.
    tamrel::test::TempDir root;
    // Must stay declared after root: members are initialised in that order, and this initialiser
    // reads root.
    const WPSite site{.dir = root / "nobody/public_html", .user = "nobody"};
};

TEST_F(WPUpdates, CoreUpdateSnapshotsTheDatabaseFirst) {
    exec::RecordingRunner recorder;
    // The check and the export have no scripted answer, and the update still goes ahead. Just a
    // count of 0 from the check stops it, as a later test shows.
    recorder.answerContaining({"core", "update", "--force"}, test::said(0, "Success: updated.\n"));
    recorder.answerContaining({"core", "version"}, test::said(0, "6.5.2\n"));
    auto updated = updateWPCore(site, root.path());
    ASSERT_TRUE(updated) << updated.error().text();
    EXPECT_FALSE(updated->alreadyCurrent);
    // The line break that ends each command's output is gone from both fields.
    EXPECT_EQ(dumpJson(tamrel::toJson(*updated)),
              R"({"wp_version":"6.5.2","output":"Success: updated."})");
    // The export has to come before the update, or the dump would hold the database as the new
    // core left it. The version is asked last so that the answer names what is installed now. The
    // export writes to standard output ("-"), so the snapshot's path is no part of the command.
    EXPECT_EQ(test::wpCommands(recorder), (Calls{{"core", "check-update", "--format=count"},
                                                 {"db", "export", "--add-drop-table", "-"},
                                                 {"core", "update", "--force"},
                                                 {"core", "version"}}));
    ASSERT_EQ(snapshots().size(), 1u);
    EXPECT_TRUE(snapshots()[0].starts_with("pre-core-update-"));
    EXPECT_TRUE(snapshots()[0].ends_with(".sql.gz"));
}

TEST_F(WPUpdates, OnlyTheNewestSnapshotStaysBesideDirectories) {
    const std::string dir = root / "nobody/.wp-snapshots";
    // The parent exists already, because the fixture created the site directory below it.
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    root.write("nobody/.wp-snapshots/pre-core-update-20200101-000000.sql.gz", "old");
    root.write("nobody/.wp-snapshots/pre-core-update-20210101-000000.sql.gz", "older");
    // This name has the snapshots' prefix but belongs to a directory, which the clean-up must
    // leave in place.
    std::filesystem::create_directories(dir + "/pre-core-update-keep");
    exec::RecordingRunner recorder;
    ASSERT_TRUE(updateWPCore(site, root.path()));
    auto names = snapshots();
    // Digits sort before letters, so the dated snapshot comes first and the "keep" directory
    // second. Two names in total mean that a single dated file is left of the two written here and
    // the one the update adds.
    std::ranges::sort(names);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1], "pre-core-update-keep");
    EXPECT_GT(names[0], "pre-core-update-2021");
}

TEST_F(WPUpdates, CoreUpToDateRunsNoUpdateAndAFailedCheckStillUpdates) {
    {
        exec::RecordingRunner recorder;
        // A count of 0 is what marks the core as current: the version is still read for the
        // answer, but there is no export and no update.
        recorder.answerContaining({"check-update"}, test::said(0, "0\n"));
        recorder.answerContaining({"core", "version"}, test::said(0, "6.5.2\n"));
        auto updated = updateWPCore(site, root.path());
        ASSERT_TRUE(updated);
        EXPECT_TRUE(updated->alreadyCurrent);
        EXPECT_EQ(dumpJson(tamrel::toJson(*updated)),
                  R"({"wp_version":"6.5.2","output":"WordPress is already up to date"})");
        EXPECT_EQ(test::wpCommands(recorder),
                  (Calls{{"core", "check-update", "--format=count"}, {"core", "version"}}));
        EXPECT_TRUE(snapshots().empty());
    }
    exec::RecordingRunner recorder;
    // A check that fails says nothing about the version, so it must not pass for "up to date".
    recorder.answerContaining({"check-update"}, test::said(1, "", "Error: no network"));
    recorder.answerContaining({"core", "update", "--force"}, test::said(1, "", "Error: disk full"));
    auto updated = updateWPCore(site, root.path());
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().text(), "wp-cli: exit status 1: Error: disk full");
    // The update is the last command: after its failure the version is not asked for.
    EXPECT_EQ(test::wpCommands(recorder).back(), (test::Args{"core", "update", "--force"}));
}

TEST_F(WPUpdates, RollbackExportsIntoTheCustomersTmpThenReplacesTheCore) {
    exec::RecordingRunner recorder;
    recorder.answerContaining({"core", "version"}, test::said(0, "6.4.3\n"));
    auto rolledBack = rollbackWPCore(site, "6.4.3");
    ASSERT_TRUE(rolledBack) << rolledBack.error().error;
    // The file name is made during the call, so the test takes it from the answer and expects the
    // same path in the export command.
    const std::string backup = rolledBack->BackupFile;
    EXPECT_TRUE(backup.starts_with("/tmp/nobody/wp_pre_rollback_")) << backup;
    EXPECT_EQ(dumpJson(tamrel::toJson(*rolledBack)),
              R"({"version":"6.4.3","backup_file":")" + backup + R"("})");
    // The directory is made first because the export writes into it, and it is made by the
    // customer's own command. The database is upgraded after the core files are replaced, and the
    // version is read at the end.
    EXPECT_EQ(test::wpCommands(recorder), (Calls{{"mkdir", "-p", "-m", "0700", "--", "/tmp/nobody"},
                                                 {"db", "export", backup},
                                                 {"core", "update", "--version=6.4.3", "--force"},
                                                 {"core", "update-db"},
                                                 {"core", "version"}}));

    recorder.answerContaining({"--version=6.4"}, test::said(1, "", "Error: no such version"));
    auto failed = rollbackWPCore(site, "6.4");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 500);
    EXPECT_EQ(failed.error().message, "Rollback fehlgeschlagen");
    // The same recorder still holds the first rollback's commands, so the last one is compared. A
    // failed core update ends the rollback before "core update-db".
    EXPECT_EQ(test::wpCommands(recorder).back(),
              (test::Args{"core", "update", "--version=6.4", "--force"}));
}

TEST_F(WPUpdates, RollbackRefusesWhatIsNoVersion) {
    exec::RecordingRunner recorder;
    // Two or three numeric parts pass, as 6.4 and 6.4.3 do above. One part, four parts, an empty
    // part, a letter, an option or an empty string is refused.
    for (const char* version : {"6", "6.4.3.1", "6..4", ".6.4", "6.4.", "6.x", "--force", ""}) {
        auto refused = rollbackWPCore(site, version);
        ASSERT_FALSE(refused) << version;
        EXPECT_EQ(refused.error().status, 400);
        EXPECT_EQ(refused.error().error, "invalid version format");
    }
    EXPECT_TRUE(recorder.calls().empty());
}

TEST_F(WPUpdates, ExtensionsUpdateNamedOrAllAndRecomputePendingUpdates) {
    struct Case {
        const char* kind;
        std::vector<std::string> slugs;
        Calls expected;
    };
    // An empty list of slugs turns into "--all"; otherwise the slugs stand in the command in the
    // order given. The stored update list is deleted before WordPress is told to compute it again.
    for (const Case& c : {Case{"plugin",
                               {},
                               {{"plugin", "update", "--all", "--format=json"},
                                {"transient", "delete", "update_plugins"},
                                {"eval", "wp_update_plugins();"}}},
                          Case{"theme",
                               {"twentyfour", "astra"},
                               {{"theme", "update", "twentyfour", "astra", "--format=json"},
                                {"transient", "delete", "update_themes"},
                                {"eval", "wp_update_themes();"}}}}) {
        exec::RecordingRunner recorder;
        recorder.answerContaining({"--format=json"}, test::said(0, "[]\n"));
        auto updated = updateWPExtensions(site, c.kind, c.slugs);
        ASSERT_TRUE(updated) << c.kind;
        // The output of wp-cli is passed on as trimmed text, not parsed: "[]" arrives as a JSON
        // string, not as a list.
        EXPECT_EQ(dumpJson(tamrel::toJson(*updated)), R"({"output":"[]"})");
        EXPECT_EQ(test::wpCommands(recorder), c.expected);
    }
}

TEST_F(WPUpdates, ExtensionRefusalsAndFailure) {
    {
        exec::RecordingRunner recorder;
        for (const char* slug : {"--exec=x", "../x", "a b"}) {
            // The bad slug stands behind a good one, so this also shows that the slugs are checked
            // before anything runs: akismet is not updated either.
            auto refused = updateWPExtensions(site, "plugin", {"akismet", slug});
            ASSERT_FALSE(refused) << slug;
            EXPECT_EQ(refused.error().status, 400);
            EXPECT_EQ(refused.error().error, std::string("invalid slug: ") + slug);
            EXPECT_EQ(refused.error().message, "Ungültiger Plugin/Theme-Name");
        }
        EXPECT_TRUE(recorder.calls().empty());
    }
    exec::RecordingRunner recorder;
    // Customer commands start with systemd-run, so this one answer makes whichever of them comes
    // first fail.
    recorder.answer({"systemd-run"}, test::said(1, "", "Error: could not update"));
    auto failed = updateWPExtensions(site, "theme", {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 500);
    EXPECT_EQ(failed.error().message, "theme-Update fehlgeschlagen");
    // One command means that the stored update list is left alone when the update itself failed.
    EXPECT_EQ(test::wpCommands(recorder).size(), 1u);
}

}  // namespace
}  // namespace tamrel::wordpress
