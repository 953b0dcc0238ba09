// Database dumps of a backup against the real MariaDB and PostgreSQL, loaded back into empty
// databases, and the local disk check on a small tmpfs.

#include <sys/mount.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backup/backup_handler.hpp"
#include "backup/run/disk_precheck.hpp"
#include "core/fs/temp_dir.hpp"
#include "support/database_servers.hpp"
#include "support/files.hpp"
#include "support/host_tools.hpp"

namespace tamrel::backup {
namespace {

using test::fileText;
using test::runShell;
using test::shell;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Has BackupHandler dump live databases and loads the files into empty ones, so a dump counts as
// good once its rows come back. The suite fills shop and pgshop once and puts a recording
// mysqldump first in PATH. The recorder appends to one log for the whole process, and the tests
// read that log for the arguments the handler passed. The dump tests each write into a fresh
// TempDir, and one test covers the removal of such a directory. The last test needs no database:
// it mounts tmpfs of chosen sizes and looks at whether precheckDiskSpace refuses.
constexpr const char* rootPassword = "Root-Secret-7731";
constexpr const char* argvLog = "/run/dump-bin/mysqldump.log";

// The option files of the dumps left in the temporary directory.
std::string leftOptionFiles() {
    // grep exits with 1 when nothing matches; "|| true" makes that a success, so an empty string
    // means no option file was left.
    return runShell("ls /tmp | grep '^tamrel-mysql-' || true").output;
}

class BackupDumpTest : public ::testing::Test {
  protected:
    // Runs once for the suite. shop_copy and pgcopy stay empty until the one test that loads a
    // dump into each.
    static void SetUpTestSuite() {
        test::startMariaDB();
        test::startPostgreSQL();
        test::mysqlRoot(
            "CREATE DATABASE shop; CREATE TABLE shop.items (id INT PRIMARY KEY, name TEXT);"
            "INSERT INTO shop.items VALUES (1, 'chair'), (2, 'table'); CREATE DATABASE shop_copy");
        test::psqlSuperuser("CREATE DATABASE pgshop");
        test::psqlSuperuser(
            "CREATE TABLE items (id INT, name TEXT); INSERT INTO items VALUES "
            "(7, 'lamp')",
            "pgshop");
        test::psqlSuperuser("CREATE DATABASE pgcopy");
        // mysqldump behind a recorder of its arguments.
        std::filesystem::create_directories("/run/dump-bin");
        // The recorder writes the arguments as one line per call, then becomes the real program,
        // so output and exit status reach the handler unchanged. The absolute path keeps it from
        // finding itself through PATH. The unnamed stream closes at the end of the statement, so
        // the script is complete before it is run.
        std::ofstream("/run/dump-bin/mysqldump") << "#!/bin/bash\nprintf '%s\\n' \"$*\" >> "
                                                 << argvLog << "\nexec /usr/bin/mysqldump \"$@\"\n";
        // The stream creates the file without execute bits, and a PATH lookup passes over such a
        // file.
        std::filesystem::permissions("/run/dump-bin/mysqldump", std::filesystem::perms(0755));
        ::setenv("PATH", ("/run/dump-bin:" + std::string(std::getenv("PATH"))).c_str(), 1);
    }

    Config cfg_;
    // Holds a pointer to cfg_, so cfg_ is declared first and destroyed last.
    BackupHandler handler_{.cfg = &cfg_};
};

TEST_F(BackupDumpTest, MariaDBDumpLoadsIntoAnEmptyDatabase) {
    auto dir = fs::TempDir::create("tamrel-backup-1-");
    ASSERT_TRUE(dir);
    EXPECT_EQ(test::modeOf(dir->path()), 0700u);
    ASSERT_TRUE(handler_.dumpDatabase({}, "shop", dir->path()));
    // The dump was made without --databases, so it names no database of its own and loads into the
    // one given here.
    shell("mysql shop_copy < " + dir->path() + "/shop.sql");
    EXPECT_EQ(test::mysqlRoot("SELECT name FROM shop_copy.items ORDER BY id"), "chair\ntable\n");
    // The recorder's newline is part of the match: the database name must be the last argument.
    EXPECT_THAT(fileText(argvLog), HasSubstr("--single-transaction --quick shop\n"));

    // A missing database leaves its file with what mysqldump wrote before it stopped, and says
    // so in the text the run tests.
    auto missing = handler_.dumpDatabase({}, "nosuchdb", dir->path());
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().text(), StartsWith("mysqldump nosuchdb: exit status 2: "));
    EXPECT_THAT(missing.error().text(), HasSubstr("Unknown database"));
    EXPECT_TRUE(std::filesystem::exists(dir->path() + "/nosuchdb.sql"));
}

TEST_F(BackupDumpTest, TheDumpDirectoryGoesWithEverythingInIt) {
    std::string path;
    {
        auto dir = fs::TempDir::create("tamrel-backup-5-");
        ASSERT_TRUE(dir);
        path = dir->path();
        EXPECT_THAT(path, StartsWith("/tmp/tamrel-backup-5-"));
        // The link to /etc shows whether removal follows links: it must delete the link itself and
        // leave the files behind it alone.
        shell("mkdir " + path + "/sub && touch " + path + "/sub/f && ln -s /etc " + path + "/link");
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::exists("/etc/hostname"));
}

// Takes a successful and a failing dump with a password set. The password must show up neither in
// the error text nor in the arguments, where other users could read it in the process list.
TEST_F(BackupDumpTest, TheRootPasswordOnlyInAnOptionFileThatDoesNotOutliveTheDump) {
    Config withPassword;
    withPassword.mariadbRootPass = rootPassword;
    BackupHandler handler{.cfg = &withPassword};
    auto dir = fs::TempDir::create("tamrel-backup-2-");
    ASSERT_TRUE(dir);
    ASSERT_TRUE(handler.dumpDatabase({}, "shop", dir->path()));
    auto failed = handler.dumpDatabase({}, "nosuchdb", dir->path());
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().text(), Not(HasSubstr(rootPassword)));

    std::string calls = fileText(argvLog);
    // Only the path of the option file is passed, and by the end both dumps must have removed
    // theirs.
    EXPECT_THAT(calls, HasSubstr("--defaults-extra-file=/tmp/tamrel-mysql-"));
    EXPECT_THAT(calls, Not(HasSubstr(rootPassword)));
    EXPECT_EQ(leftOptionFiles(), "");
}

TEST_F(BackupDumpTest, BadNamesAreRefusedBeforeAnyFile) {
    auto dir = fs::TempDir::create("tamrel-backup-3-");
    ASSERT_TRUE(dir);
    // Three forbidden characters, the empty name, and 65 characters, one more than MariaDB allows
    // in an identifier. PostgreSQL names are refused for the same five.
    for (const std::string& name :
         std::vector<std::string>{"a-b", "a.b", "a b", "", std::string(65, 'x')}) {
        auto refused = handler_.dumpDatabase({}, name, dir->path());
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error().text(), "invalid database name: \"" + name + "\"");
        EXPECT_FALSE(handler_.dumpPGDatabase({}, name, dir->path()));
    }
    // A missing database leaves a file behind, a bad name does not, so the name is checked before
    // the output is opened.
    EXPECT_TRUE(std::filesystem::is_empty(dir->path()));
}

TEST_F(BackupDumpTest, PostgreSQLDumpLoadsIntoAnEmptyDatabase) {
    auto dir = fs::TempDir::create("tamrel-backup-4-");
    ASSERT_TRUE(dir);
    ASSERT_TRUE(handler_.dumpPGDatabase({}, "pgshop", dir->path()));
    // The calling shell opens the dump before sudo changes the user, since the 0700 directory is
    // closed to postgres.
    shell("sudo -u postgres psql -q -d pgcopy < " + dir->path() + "/pgshop.pgsql >/dev/null");
    EXPECT_EQ(test::psqlSuperuser("SELECT id, name FROM items", "pgcopy"), "7|lamp\n");

    auto missing = handler_.dumpPGDatabase({}, "nopg", dir->path());
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().text(), StartsWith("pg_dump nopg: exit status 1: "));
    EXPECT_THAT(missing.error().text(), HasSubstr("does not exist"));
    // pg_dump fails while connecting, before it has written anything.
    EXPECT_EQ(fileText(dir->path() + "/nopg.pgsql"), "");
}

TEST_F(BackupDumpTest, LocalDiskCheckOnASmallFileSystem) {
    std::filesystem::create_directories("/var/backups/small");
    ASSERT_EQ(::mount("tmpfs", "/var/backups/small", "tmpfs", 0, "size=64m"), 0);
    std::filesystem::create_directories("/srv/big");
    // A sparse file has a length of 10 GiB but takes up almost no disk. The check counts the
    // length and adds a fifth: 10 GiB x 1.2 gives the 12.0 GiB of the message.
    shell("truncate -s 10G /srv/big/sparse");

    std::string repo = "/var/backups/small/repo";
    auto refused = precheckDiskSpace({}, "local", repo, {"/srv/big", "/nonexistent"}, 5);
    // A value is a refusal; an empty result lets the backup go on. The path that does not exist
    // adds nothing and is no error.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 507);
    EXPECT_EQ(refused->message,
              "Nicht genug lokaler Speicher für das Backup: 64.0 MiB frei, benötigt ca. 12.0 GiB "
              "(Zwischenspeicher unter /var/backups/small/repo). Backup abgebrochen — bitte "
              "Speicher freigeben oder Ziel wechseln.");
    EXPECT_EQ(refused->err.text(), refused->message);
    // The tmpfs was empty when mounted, so the check itself made this directory.
    EXPECT_TRUE(std::filesystem::is_directory(repo));
    // The same 10 GiB pass for s3, which is not held to the local disk; ftp is, as the cases below
    // show.
    EXPECT_FALSE(precheckDiskSpace({}, "s3", repo, {"/srv/big"}, 5));

    // Nothing to measure still needs 1 GiB; exactly that much free passes.
    ASSERT_EQ(::umount("/var/backups/small"), 0);
    ASSERT_EQ(::mount("tmpfs", "/var/backups/small", "tmpfs", 0, "size=1g"), 0);
    EXPECT_FALSE(precheckDiskSpace({}, "ftp", repo, {"/nonexistent"}, 5));
    ASSERT_EQ(::umount("/var/backups/small"), 0);
    // 1000 MiB is 24 MiB short of the 1 GiB minimum.
    ASSERT_EQ(::mount("tmpfs", "/var/backups/small", "tmpfs", 0, "size=1000m"), 0);
    auto small = precheckDiskSpace({}, "ftp", repo, {"/nonexistent"}, 5);
    ASSERT_TRUE(small);
    EXPECT_THAT(small->message, HasSubstr("1000.0 MiB frei, benötigt ca. 1.0 GiB"));
    ::umount("/var/backups/small");
}

}  // namespace
}  // namespace tamrel::backup
