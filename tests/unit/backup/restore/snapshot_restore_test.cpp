// A restore's commands and its stops, with every program replaced by the recording runner.
#include "backup/restore/snapshot_restore.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "backup/restore/restored_dumps.hpp"
#include "backup/restore/restored_repairs.hpp"
#include "core/exec/recording_runner.hpp"
#include "support/temp_dir.hpp"

namespace tamrel::backup {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// Both the expected restic command and the answer's snapshot_id are compared with this one value,
// so the two cannot drift apart.
const std::string snapshot = "0123abcd";

// Builds a request for alice on a local repository where only the type differs between tests. A
// type that needs more, such as mail domains or a file path, has it filled in by the test before
// the restore is run.
SnapshotRestore localRestore(std::string type) {
    SnapshotRestore restore{.username = "alice", .snapshotID = snapshot};
    restore.request.Type = std::move(type);
    restore.request.Target = "local";
    restore.request.ResticPassword = "secret";
    restore.request.CustomerID = 7;
    return restore;
}

// The whole command is compared argument by argument, so the order here is part of the
// expectation. The target is the fifth argument, index 4, which the stage test relies on, and the
// patterns follow "--json" as flag and value pairs.
Args resticRestore(const std::string& target, const Args& patterns) {
    Args argv{"restic", "restore", snapshot, "--target", target, "--json"};
    argv.insert(argv.end(), patterns.begin(), patterns.end());
    return argv;
}

TEST(SnapshotRestore, ConfigRestoreRunsResticThenReloadsWebServerAndEveryPhpFpm) {
    // The start-up's repairs work on this host's own files: none is handed over here.
    setRestoreRepairs({});
    Config cfg;
    const BackupHandler backup{.cfg = &cfg};
    // The recorder is handed to nothing: constructing it is what puts it in place of the real
    // programs, so it has to exist before the restore starts. Programs without a set answer count
    // as successful.
    exec::RecordingRunner recorder;
    auto restored = restoreSnapshot(backup, localRestore("config"), {});

    ASSERT_TRUE(restored) << restored.error().error;
    // The order is checked as well as the content: restic first, then nginx's own configuration
    // test, and the reloads only after it.
    EXPECT_EQ(recorder.calls(),
              (Calls{resticRestore("/", {"--include", "/etc/nginx/", "--include", "/etc/php/"}),
                     {"nginx", "-t"},
                     {"systemctl", "reload", "nginx"},
                     {"systemctl", "reload", "php8.1-fpm"},
                     {"systemctl", "reload", "php8.2-fpm"},
                     {"systemctl", "reload", "php8.3-fpm"},
                     {"systemctl", "reload", "php8.4-fpm"}}));
    // Three keys and no more. The log is checked only for being a string, so its wording may
    // change without breaking this test.
    Json answer = toJson(*restored);
    EXPECT_EQ(answer.size(), 3u);
    EXPECT_EQ(answer["snapshot_id"], snapshot);
    EXPECT_EQ(answer["type"], "config");
    EXPECT_TRUE(answer["log"].is_string());
}

// A failing reload only logs; a failing restic run ends the restore before any follow-up step.
TEST(SnapshotRestore, StopsAtResticAndAtABadFilePath) {
    // The repairs belong to the process and not to the backup handler, so each test that restores
    // a configuration clears them itself and does not depend on which test ran before it.
    setRestoreRepairs({});
    Config cfg;
    const BackupHandler backup{.cfg = &cfg};
    {
        exec::RecordingRunner recorder;
        // The answer is matched on the first words of a command, so this one covers any restic
        // call. Its error output comes back as the tail of the error text checked below.
        recorder.answer({"restic"}, exec::RunResult{.exitCode = 1, .err = "no such snapshot"});
        SnapshotRestore mail = localRestore("mail");
        mail.request.MailDomains = {"example.test"};
        auto restored = restoreSnapshot(backup, mail, {});
        ASSERT_FALSE(restored);
        EXPECT_EQ(restored.error().status, 500);
        EXPECT_EQ(restored.error().error, "restic restore: no such snapshot");
        EXPECT_EQ(restored.error().message, "Restore failed");
        // A single recorded call shows that nothing ran after restic's failure.
        EXPECT_EQ(recorder.calls(),
                  (Calls{resticRestore("/", {"--include", "/var/vmail/example.test/"})}));
    }
    {
        exec::RecordingRunner recorder;
        // Matches the nginx reload and the four PHP-FPM reloads, five of the seven calls. "nginx
        // -t" does not match and still succeeds, so the reloads are reached.
        recorder.answer({"systemctl", "reload"}, exec::RunResult{.exitCode = 1});
        auto restored = restoreSnapshot(backup, localRestore("config"), {});
        EXPECT_TRUE(restored);
        EXPECT_EQ(recorder.calls().size(), 7u);
    }
    {
        exec::RecordingRunner recorder;
        SnapshotRestore restore = localRestore("file");
        // The path lies in bob's home while the request is for alice, so it is outside the roots
        // allowed to her. It is refused with 400 before restic starts, hence the empty call list.
        restore.request.FilePath = "/var/www/customers/bob/secret.txt";
        auto restored = restoreSnapshot(backup, restore, {});
        ASSERT_FALSE(restored);
        EXPECT_EQ(restored.error().status, 400);
        EXPECT_EQ(restored.error().error,
                  "path outside allowed roots: /var/www/customers/bob/secret.txt");
        EXPECT_EQ(restored.error().message, "Invalid file path");
        EXPECT_TRUE(recorder.calls().empty());
    }
}

// Homes are restored into a private stage inside WEB_ROOT, which is gone afterwards. WEB_ROOT
// must be a directory only root can replace, which none below the world-writable temporary
// directory is: the fixture's lies below /run.
TEST(SnapshotRestore, HomesGoThroughAStageThatIsRemovedAfterwards) {
    // mkdtemp writes the generated name over the X's, so the pattern has to be a writable string,
    // which afterwards holds the directory's real path.
    std::string pattern = "/run/tamrel-restore-XXXXXX";
    // The user is tested first, so nothing is created under /run unless the test runs as root.
    if (::getuid() != 0 || ::mkdtemp(pattern.data()) == nullptr) {
        GTEST_SKIP() << "needs root to make a root-only directory";
    }
    const std::string webRoot = pattern;
    Config cfg;
    // The handler keeps a pointer to this configuration, so the web root set here is what the
    // restore sees, and cfg has to outlive the handler.
    cfg.webRoot = webRoot;
    const BackupHandler backup{.cfg = &cfg};
    exec::RecordingRunner recorder;
    auto restored = restoreSnapshot(backup, localRestore("web"), {});

    EXPECT_TRUE(restored) << restored.error().error;
    const Calls calls = recorder.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The stage's name is not known beforehand, so it is read from the recorded command: after
    // "restic", "restore", the snapshot and "--target", index 4 is the target itself.
    const std::string stage = calls[0][4];
    EXPECT_TRUE(stage.starts_with(webRoot + "/.tamrel-restore-")) << stage;
    // The include pattern names the home by its place under the web root, not by the stage: restic
    // matches paths as they are in the snapshot, whatever the target is.
    EXPECT_EQ(calls[0], resticRestore(stage, {"--include", webRoot + "/alice/"}));
    EXPECT_FALSE(std::filesystem::exists(stage));
    std::filesystem::remove_all(webRoot);
}

// Dumps are imported in name order, each database made by root and loaded by its own loading
// account with the client sandboxed; a selection skips the others, and a file whose name is no
// database name is refused before any SQL is built.
TEST(SnapshotRestore, RestoredDumpsAreImportedByNameAndSelection) {
    // The files are laid out as restic would leave them below its target: the dumps in a directory
    // named after the backup, and one more .sql file outside it.
    test::TempDir restored;
    restored.write("tmp/tamrel-backup-7-1/shop.sql", "CREATE TABLE t (id int);\n");
    restored.write("tmp/tamrel-backup-7-1/blog.sql", "");
    restored.write("tmp/tamrel-backup-7-1/wiki.sql", "");
    restored.write("tmp/elsewhere/other.sql", "");
    Config cfg;
    const BackupHandler backup{.cfg = &cfg};
    // The loads among the calls: the loading account's client, by the database it loads.
    auto loads = [](const Calls& calls) {
        std::vector<std::string> loaded;
        for (const Args& call : calls) {
            if (call.size() == 5 && call[0] == "mysql" && call[1].starts_with("--defaults-file=") &&
                call[2] == "--binary-mode" && call[3] == "--sandbox") {
                loaded.push_back(call[4]);
            }
            EXPECT_FALSE(call.size() == 3 && call[1] == "--sandbox") << "a dump loaded as root";
        }
        return loaded;
    };
    {
        exec::RecordingRunner recorder;
        // The selection is given as wiki, shop but the answer is shop, wiki: the order comes from
        // the file names, not from the selection. Blog sorts before both and is skipped.
        auto imported = importRestoredDumps(backup, restored.path(), {"wiki", "shop"});
        ASSERT_TRUE(imported) << imported.error().text();
        EXPECT_EQ(*imported, (std::vector<std::string>{"shop", "wiki"}));
        const Calls calls = recorder.calls();
        EXPECT_EQ(calls[0], (Args{"mysql", "-e", "CREATE DATABASE IF NOT EXISTS `shop`"}));
        EXPECT_EQ(loads(calls), (std::vector<std::string>{"shop", "wiki"}));
        // The grant is looked for in the second call's input and not in its arguments. It covers
        // one database only, and the account's name is derived from that database, here
        // tamrel_load_shop for shop.
        EXPECT_NE(recorder.inputs()[1].find("GRANT ALL PRIVILEGES ON `shop`.* TO "
                                            "'tamrel_load_shop'@'localhost'"),
                  std::string::npos);
    }
    {
        exec::RecordingRunner recorder;
        // Only the load of blog fails; the calls that create its database and account still
        // succeed, so the error comes from the import step.
        recorder.answerContaining({"--sandbox", "blog"},
                                  exec::RunResult{.exitCode = 1, .err = "ERROR 1064"});
        // An empty selection means every dump. In name order blog is first, and its failure ends
        // the import, so shop and wiki are not loaded.
        auto imported = importRestoredDumps(backup, restored.path(), {});
        ASSERT_FALSE(imported);
        EXPECT_EQ(imported.error().text(),
                  "db import blog: mysql import blog: exit status 1: ERROR 1064");
        EXPECT_EQ(loads(recorder.calls()), std::vector<std::string>{"blog"});
    }
    // Added only now because the blocks above would otherwise meet it first: it sorts ahead of
    // blog. A backtick in a name would close the quoted identifier in CREATE DATABASE, so the name
    // is refused and no call is made.
    restored.write("tmp/tamrel-backup-7-1/a`b.sql", "");
    {
        exec::RecordingRunner recorder;
        auto imported = importRestoredDumps(backup, restored.path(), {});
        ASSERT_FALSE(imported);
        EXPECT_EQ(imported.error().text(), "db import a`b: invalid database name: \"a`b\"");
        EXPECT_TRUE(recorder.calls().empty());
    }
}

}  // namespace
}  // namespace tamrel::backup
