// A Joomla staging copy made under the recording runner: the files copied as the customer, the
// live database streamed into the staging one through the live account's own clients, the
// copy's configuration.php pointed at both; and where each failure stops.
#include "staging/joomla/joomla_staging_copy.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "unit/staging/cms_staging_commands.hpp"

namespace tamrel::staging {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// Production and the copy both start from this text, so a difference found later comes from the
// clone. The password is distinctive enough to be searched for in the recorded commands.
constexpr std::string_view liveConfig =
    "<?php\nclass JConfig {\n"
    "\tpublic $offline = false;\n"
    "\tpublic $db = 'live_db';\n"
    "\tpublic $user = 'live_user';\n"
    "\tpublic $password = 's3cret-pass';\n"
    "\tpublic $dbprefix = 'jos_';\n"
    "\tpublic $live_site = 'https://old.example.test';\n"
    "}\n";

// The runner only records, so the commands copy no files and create no database. What the tests
// read back from disk is the agent's own edit of the copy's configuration.php.
class JoomlaStagingCopy : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(vhosts);
        cfg.nginxConfigDir = vhosts;
        // No pool file is written beneath this directory, so the clone has to succeed without one.
        cfg.phpfpmConfigDir = dir / "php/{version}/pool.d";
        dir.write("home/public_html/configuration.php", liveConfig);
        // The copy as rsync, which only the recorder sees, would have left it.
        dir.write("home/staging/configuration.php", liveConfig);
    }
    // The runner is not a parameter: each test declares its RecordingRunner before calling this,
    // so that the commands land there.
    Outcome<CMSStagingCopy> clone() {
        return cloneJoomlaStaging(cfg,
                                  {.dir = home + "/public_html", .user = "nobody", .home = home},
                                  target, {}, {.home = home, .vhostDir = vhosts});
    }

    // dir comes first because home, vhosts and target are all initialised from it, in the order of
    // declaration.
    test::TempDir dir;
    const std::string home = dir / "home";
    const std::string vhosts = dir / "vhosts";
    // A trailing "/" of the URL stays in the answer but not in $live_site.
    const CMSCloneTarget target{.path = dir / "home/staging",
                                .url = "https://staging.example.test/",
                                .branch = "8.3",
                                .domain = "staging.example.test"};
    Config cfg;
};

TEST_F(JoomlaStagingCopy, CopiesFilesAndDatabaseAndPointsTheCopyAtThem) {
    exec::RecordingRunner recorder;
    auto made = clone();
    ASSERT_TRUE(made) << made.error().error;
    // The database name is generated by the clone, so the expected commands are built from the
    // name it returned.
    const std::string db = made->stagingDBName;
    EXPECT_EQ(made->stagingURL, "https://staging.example.test/");
    EXPECT_EQ(made->nginxConfigPath, vhosts + "/nobody-staging-staging-example-test.conf");
    // The database is created and granted before the import. The importing mysql is recorded
    // before mysqldump, the two being the ends of one stream. In a GRANT "_" is a wildcard for any
    // one character, so the name is escaped there to keep the grant to this database alone.
    EXPECT_EQ(test::cmsCommands(recorder),
              (Calls{{"rsync", "-a", "--no-devices", "--no-specials", "--delete",
                      home + "/public_html/", target.path + "/"},
                     {"mysql", "-e", "CREATE DATABASE `" + db + "`"},
                     {"mysql", "-e",
                      "GRANT ALL ON `" + test::grantedName(db) + "`.* TO 'live_user'@'localhost'"},
                     {"mysql", "--defaults-file=…", "--protocol=socket", "--binary-mode",
                      "--sandbox", "--", db},
                     {"mysqldump", "--defaults-file=…", "--protocol=socket", "--single-transaction",
                      "--quick", "--", "live_db"},
                     {"nginx", "-t"}}));
    // This searches the raw calls, since cmsCommands() masks the option file and cuts off the
    // wrapper. A password in an argument would show in the process list.
    for (const Args& call : recorder.calls()) {
        for (const std::string& arg : call) EXPECT_EQ(arg.find("s3cret"), std::string::npos);
    }
    const std::string copy = test::fileText(target.path + "/configuration.php");
    EXPECT_NE(copy.find("$db = '" + db + "';"), std::string::npos) << copy;
    EXPECT_NE(copy.find("$live_site = 'https://staging.example.test';"), std::string::npos) << copy;
    // The copy keeps the live account, which is the one the grant above was made out to.
    EXPECT_NE(copy.find("$user = 'live_user';"), std::string::npos) << copy;
    EXPECT_EQ(test::fileText(home + "/public_html/configuration.php"), liveConfig);
}

TEST_F(JoomlaStagingCopy, EachDatabaseFailureAnswersAndLeavesTheCopyAlone) {
    struct Case {
        std::string name;
        std::string liveText;
        // Arguments that pick the command to fail; empty means that no command is scripted and the
        // failure comes from liveText.
        Args containing;
        exec::RunResult answer;
        std::string errorStart;
        std::string message;
    };
    // The first case fails for want of a database name to dump. The other two expect the step, the
    // exit status and the error output joined in one text, as in "dump: exit status 2: Access
    // denied".
    const std::vector<Case> cases{
        {"no database named",
         "<?php\nclass JConfig {\n\tpublic $user = 'u';\n}\n",
         {},
         {},
         "no $db in configuration.php",
         "DB-Export fehlgeschlagen"},
        {"dump",
         std::string(liveConfig),
         {"mysqldump"},
         test::exitedSaying(2, "", "Access denied"),
         "dump: exit status 2: Access denied",
         "DB-Export fehlgeschlagen"},
        {"import",
         std::string(liveConfig),
         {"--binary-mode"},
         test::exitedSaying(1, "", "ERROR 1005"),
         "import: exit status 1: ERROR 1005",
         "DB-Import in Staging fehlgeschlagen"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew for each case, because the first one leaves a file without $db behind.
        dir.write("home/public_html/configuration.php", c.liveText);
        exec::RecordingRunner recorder;
        // The import is picked by --binary-mode, because "mysql" alone would also match the CREATE
        // DATABASE and GRANT calls.
        if (!c.containing.empty()) recorder.answerContaining(c.containing, c.answer);
        auto made = clone();
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().status, 500);
        EXPECT_TRUE(made.error().error.starts_with(c.errorStart)) << made.error().error;
        EXPECT_EQ(made.error().message, c.message);
        // Even in the first case the copy still holds liveConfig, as the recorded rsync moves
        // nothing. A change here would mean the configuration was edited before the database was
        // ready.
        EXPECT_EQ(test::fileText(target.path + "/configuration.php"), liveConfig);
        // The vhost comes after the database, so a database failure must stop the clone before
        // nginx is tested.
        for (const Args& call : test::cmsCommands(recorder)) EXPECT_NE(call[0], "nginx");
    }
}

}  // namespace
}  // namespace tamrel::staging
