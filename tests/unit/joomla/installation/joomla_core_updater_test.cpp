// A Joomla core update under the recording runner: nothing runs past a check that announces no
// update, the database snapshot goes into root's snapshot directory as the customer's file with
// only the newest kept, and a failed update answers its refusal with the snapshot left.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/exec/recording_runner.hpp"
#include "core/host/user_account.hpp"
#include "joomla/installation/joomla_core_updater.hpp"
#include "support/customer_commands.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::joomla {
namespace {

namespace stdfs = std::filesystem;

// Each test starts from a fresh temporary home with a configuration and a version file for 5.2.3,
// prepares the recorder's answers and calls updateJoomlaCore. What happened is then read from two
// places: the commands the recorder kept and the files left in .joomla-snapshots.
class JoomlaCoreUpdater : public ::testing::Test {
  protected:
    void SetUp() override {
        home.write("public_html/configuration.php",
                   "<?php\nclass JConfig {\n\tpublic $user = 'shop';\n\tpublic $password = 's3';\n"
                   "\tpublic $db = 'jdb';\n\tpublic $dbprefix = 'jx_';\n}\n");
        home.write("public_html/libraries/src/Version.php",
                   "const MAJOR_VERSION = 5;\nconst MINOR_VERSION = 2;\nconst PATCH_VERSION = 3;");
    }
    JoomlaSite site() const {
        return {.dir = home / "public_html", .user = "nobody", .home = home.path()};
    }
    // A missing directory counts as no snapshots, because directory_iterator would throw on it.
    // The names come in no particular order, so a caller that expects more than one has to sort
    // them.
    std::vector<std::string> snapshots() const {
        std::vector<std::string> names;
        if (!stdfs::exists(home / ".joomla-snapshots")) return names;
        for (const auto& entry : stdfs::directory_iterator(home / ".joomla-snapshots")) {
            names.push_back(entry.path().filename());
        }
        return names;
    }
    // Reduces each customer command to its third word, which is the console command such as
    // core:update. A shorter command becomes "?", so it still shows up in a comparison instead of
    // being read out of range.
    std::vector<std::string> cliCommands(const exec::RecordingRunner& recorder) const {
        std::vector<std::string> args;
        for (const auto& command : test::customerCommands(recorder)) {
            args.push_back(command.size() > 2 ? command[2] : "?");
        }
        return args;
    }

    test::TempDir home;
};

TEST_F(JoomlaCoreUpdater, ACheckWithoutAnnouncedVersionRunsNothingMore) {
    // An empty version, a null one and an answer without the key all have to be read as "no update
    // announced".
    for (const char* check : {R"({"version":""})", R"({"version":null})", R"({"other":1})"}) {
        SCOPED_TRACE(check);
        exec::RecordingRunner recorder;
        recorder.answerContaining({"core:check-updates"},
                                  exec::RunResult{.exitCode = 0, .out = check});
        auto updated = updateJoomlaCore(site());
        ASSERT_TRUE(updated);
        EXPECT_TRUE(updated->alreadyCurrent);
        // 5.2.3 is put together from the three constants in the Version.php that SetUp writes.
        EXPECT_EQ(dumpJson(toJson(*updated)),
                  R"({"joomla_version":"5.2.3","output":"Joomla is already up to date"})");
        EXPECT_EQ(cliCommands(recorder), std::vector<std::string>{"core:check-updates"});
        EXPECT_TRUE(snapshots().empty());
    }
}

TEST_F(JoomlaCoreUpdater, AnAnnouncedUpdateRunsAfterTheSnapshotAndKeepsOnlyTheNewest) {
    // An older snapshot has to be there beforehand, or the count of one further down would hold
    // without any pruning.
    home.write(".joomla-snapshots/pre-core-update-20000101-000000.sql.gz", "old");
    ::chmod((home / ".joomla-snapshots").c_str(), 0700);
    exec::RecordingRunner recorder;
    recorder.answerContaining({"core:check-updates"},
                              exec::RunResult{.exitCode = 0, .out = R"({"version":"5.3.0"})"});
    recorder.answerContaining({"core:update"}, exec::RunResult{.exitCode = 0, .out = "Updated\n"});
    auto updated = updateJoomlaCore(site());
    ASSERT_TRUE(updated) << updated.error().error;
    EXPECT_FALSE(updated->alreadyCurrent);
    // The version stays 5.2.3 because the recorded core:update changes no file, and the output
    // loses its trailing newline.
    EXPECT_EQ(dumpJson(toJson(*updated)), R"({"joomla_version":"5.2.3","output":"Updated"})");
    EXPECT_EQ(cliCommands(recorder),
              (std::vector<std::string>{"core:check-updates", "core:update"}));

    // The dump ran with the installation's own account between the check and the update.
    const auto calls = recorder.calls();
    // The search runs on one local copy of the calls, so that dump and calls.end() belong to the
    // same vector.
    auto dump = std::find_if(calls.begin(), calls.end(),
                             [](const auto& call) { return call[0] == "mysqldump"; });
    ASSERT_NE(dump, calls.end());
    // MySQL's clients accept --defaults-file only as the first option, hence the fixed index 1.
    EXPECT_TRUE((*dump)[1].starts_with("--defaults-file="));
    EXPECT_EQ(std::vector<std::string>(dump->end() - 2, dump->end()),
              (std::vector<std::string>{"--single-transaction", "jdb"}));

    const auto names = snapshots();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("pre-core-update-")) << names[0];
    EXPECT_TRUE(names[0].ends_with(".sql.gz"));
    // One file left could also be the old one; only this comparison shows that the new snapshot is
    // the survivor.
    EXPECT_NE(names[0], "pre-core-update-20000101-000000.sql.gz");
    EXPECT_EQ(test::ownerOf(home / (".joomla-snapshots/" + names[0])),
              host::lookupUserAccount("nobody")->uid);
    // The directory is root's while the file in it is the customer's, so these ownership checks
    // need the test to run as root.
    EXPECT_EQ(test::ownerOf(home / ".joomla-snapshots"), 0u);
    EXPECT_EQ(test::modeOf(home / ".joomla-snapshots"), 0700u);
}

TEST_F(JoomlaCoreUpdater, AFailedCheckStillUpdatesAndAFailedUpdateIsRefused) {
    exec::RecordingRunner recorder;
    // A failed check differs from one that answers without a version: the latter ends the run as
    // already current, this one goes on to core:update.
    recorder.answerContaining({"core:check-updates"}, exec::RunResult{.exitCode = 1});
    recorder.answerContaining({"core:update"},
                              exec::RunResult{.exitCode = 2, .err = "no network\n"});
    auto updated = updateJoomlaCore(site());
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error().status, 500);
    // The error joins the exit status and the trimmed standard error: status 2 and "no network\n"
    // become "exit status 2: no network".
    EXPECT_EQ(updated.error().error, "joomla-cli: exit status 2: no network");
    EXPECT_EQ(updated.error().message, "Core-Update fehlgeschlagen");
    EXPECT_EQ(cliCommands(recorder),
              (std::vector<std::string>{"core:check-updates", "core:update"}));
    // The snapshot taken before the update outlives the failure, so the database state from before
    // it is still at hand.
    EXPECT_EQ(snapshots().size(), 1u);
}

}  // namespace
}  // namespace tamrel::joomla
