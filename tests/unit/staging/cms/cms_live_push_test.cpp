// A CMS staging copy pushed over its live installation under the recording runner: the live
// backup first, the site offline while files and database are copied, online again after the
// push and after each failure; for WordPress (maintenance mode through wp-cli) and Joomla
// (the $offline of configuration.php, URLs replaced in three tables).
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "staging/joomla/joomla_live_push.hpp"
#include "staging/wordpress/wp_live_push.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "unit/staging/cms_staging_commands.hpp"

namespace tamrel::staging {
namespace {

using Args = std::vector<std::string>;
using Calls = std::vector<Args>;

// Serves both systems, as the two request types share these field names. Files and database are
// both asked for, and a test that wants less switches the flags off afterwards.
template <class Request>
Request pushRequest(const std::string& home) {
    Request r;
    r.linuxUsername = "nobody";
    r.productionURL = "https://live.example.test";
    // The final slash is there on purpose: the commands expected below hold the path without it,
    // or with exactly one where rsync needs it.
    r.stagingPath = home + "/staging/";
    r.stagingURL = "https://staging.example.test";
    r.productionDB = "live_db";
    r.stagingDB = "staging_db";
    r.syncFiles = true;
    r.syncDB = true;
    return r;
}

// Puts the program and the leading options in front of the arguments. The path of the defaults
// file appears as "…" in the commands compared here, so no test depends on its name.
Args client(const std::string& program, Args args) {
    args.insert(args.begin(), {program, "--defaults-file=…", "--protocol=socket"});
    return args;
}

// The "--" ends the options, so a database name that begins with a dash could not be taken for
// one.
const Args backupDump = client("mysqldump", {"--single-transaction", "--quick", "--", "live_db"});
const Args stagingDump =
    client("mysqldump", {"--single-transaction", "--quick", "--", "staging_db"});
// Names the same database as the backup dump but carries "--sandbox" instead of "--quick", which
// lets the failure cases below hit one without the other.
const Args liveLoad = client("mysql", {"--binary-mode", "--sandbox", "--", "live_db"});

// The live site and its staging copy under one scratch home, with helpers that script the wp-cli
// answers and build the expected commands. Members are initialised in the order they are declared:
// home comes from dir, copyDir and live from home, and deactivate from live, so this order must be
// kept.
class WPLivePush : public ::testing::Test {
  protected:
    void SetUp() override { std::filesystem::create_directories(backups); }
    // Each installation's wp-config.php names its database and the live account.
    void configs(exec::RecordingRunner& recorder, const std::string& copyDB = "staging_db") {
        // The name for the copy can be changed by the caller, which is how a test makes the
        // installation and the request disagree about the staging database.
        for (const auto& [site, db] :
             {std::pair{live.dir, std::string("live_db")}, std::pair{copyDir, copyDB}}) {
            // The path is part of each scripted answer; without it the live site and the copy,
            // asked for the same keys, could not give different names.
            const std::string path = "--path=" + site;
            recorder.answerContaining({path, "config", "get", "DB_NAME"},
                                      test::exitedSaying(0, db + "\n"));
            recorder.answerContaining({path, "config", "get", "DB_USER"},
                                      test::exitedSaying(0, "live_user\n"));
            recorder.answerContaining({path, "config", "get", "DB_PASSWORD"},
                                      test::exitedSaying(0, "pw\n"));
        }
    }
    Args wp(std::string where, Args args) const {
        args.insert(args.begin(), {"wp", "--path=" + where});
        return args;
    }
    // The live site's three keys come first, then the copy's, so the last read is the copy's
    // DB_PASSWORD. The case with disagreeing names relies on that.
    Calls configReads() const {
        Calls reads;
        for (const std::string& site : {live.dir, copyDir}) {
            for (const char* key : {"DB_NAME", "DB_USER", "DB_PASSWORD"}) {
                reads.push_back(wp(site, {"config", "get", key}));
            }
        }
        return reads;
    }

    test::TempDir dir;
    const std::string home = dir / "home";
    const std::string copyDir = home + "/staging";
    const std::string backups = dir / "backups";
    const wordpress::WPSite live{.dir = home + "/public_html", .user = "nobody"};
    const Args deactivate = wp(live.dir, {"maintenance-mode", "deactivate"});
};

TEST_F(WPLivePush, BacksUpThenCopiesFilesAndDatabaseInMaintenanceMode) {
    exec::RecordingRunner recorder;
    configs(recorder);
    auto backup = pushWordPressToLive(live, pushRequest<WPPushRequest>(home), {}, backups);
    ASSERT_TRUE(backup) << backup.error().error;
    EXPECT_TRUE(backup->starts_with(backups + "/wp_prod_backup_") && backup->ends_with(".sql"))
        << *backup;
    // The backup holds the whole live database, so only its owner may read it.
    EXPECT_EQ(test::modeOf(*backup), 0600u);
    Calls expected = configReads();
    // The backup comes before maintenance mode, so a failed one never takes the site offline.
    // rsync deletes live files that the copy lacks, but the two excluded ones stay, and with them
    // the live site's own database settings. The load is listed ahead of the staging dump. The
    // URLs are replaced only after both, because the loaded tables bring the staging address with
    // them.
    expected.insert(expected.end(),
                    {backupDump,
                     wp(live.dir, {"maintenance-mode", "activate"}),
                     {"rsync", "-a", "--no-devices", "--no-specials", "-z", "--delete",
                      "--exclude=wp-config.php", "--exclude=.env", copyDir + "/", live.dir + "/"},
                     liveLoad,
                     stagingDump,
                     wp(live.dir, {"search-replace", "https://staging.example.test",
                                   "https://live.example.test", "--all-tables", "--precise",
                                   "--skip-columns=guid"}),
                     wp(live.dir, {"cache", "flush"}),
                     deactivate});
    EXPECT_EQ(test::cmsCommands(recorder), expected);
}

// Asked for neither files nor database, the push still backs up and flushes the cache.
TEST_F(WPLivePush, WithNothingToCopyOnlyBacksUpAndFlushes) {
    exec::RecordingRunner recorder;
    configs(recorder);
    WPPushRequest r = pushRequest<WPPushRequest>(home);
    // Maintenance mode is still switched on and off, though nothing is copied in between.
    r.syncFiles = r.syncDB = false;
    ASSERT_TRUE(pushWordPressToLive(live, r, {}, backups));
    Calls expected = configReads();
    expected.insert(expected.end(), {backupDump, wp(live.dir, {"maintenance-mode", "activate"}),
                                     wp(live.dir, {"cache", "flush"}), deactivate});
    EXPECT_EQ(test::cmsCommands(recorder), expected);
}

// Each stop answers as the route does; once the site is in maintenance mode, a failure takes it
// out again before it answers.
TEST_F(WPLivePush, EachFailureAnswersAndLeavesTheSiteOnline) {
    struct Case {
        std::string name;
        std::string copyDB;
        // Words that pick the command to fail; left empty, no failure is scripted and the push
        // must stop by itself.
        Args failing;
        exec::RunResult answer;
        int status;
        // Compared as a beginning. An empty one matches any text, so the live backup case checks
        // only the status and the message.
        std::string errorStart;
        std::string message;
        // The last command shows how far the push got: a config read or the backup dump means that
        // the site never went offline, deactivate that it was brought back.
        Args last;
    };
    // The first two cases stop before maintenance mode, the other three after it. "--quick", "--",
    // "live_db" matches only the backup dump, while "--sandbox", "--", "live_db" matches only the
    // load into the same database.
    const std::vector<Case> cases{
        {"database names disagree",
         "other_db",
         {},
         {},
         400,
         "invalid db_name",
         "Ungültiger Datenbankname",
         wp(copyDir, {"config", "get", "DB_PASSWORD"})},
        {"live backup",
         "staging_db",
         {"--quick", "--", "live_db"},
         test::exitedSaying(2, "", "denied"),
         500,
         "",
         "Productions-Backup fehlgeschlagen",
         backupDump},
        {"file copy",
         "staging_db",
         {"rsync"},
         test::exitedSaying(23, "rsync error: some files\n"),
         500,
         "rsync: exit status 23: rsync error: some files",
         "Datei-Synchronisierung fehlgeschlagen",
         deactivate},
        {"staging dump",
         "staging_db",
         {"--quick", "--", "staging_db"},
         test::exitedSaying(2, "", "denied"),
         500,
         "dump: exit status 2: denied",
         "Staging-DB Export fehlgeschlagen",
         deactivate},
        {"live load",
         "staging_db",
         {"--sandbox", "--", "live_db"},
         test::exitedSaying(1, "", "ERROR 1064"),
         500,
         "import: exit status 1: ERROR 1064",
         "DB-Import fehlgeschlagen",
         deactivate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec::RecordingRunner recorder;
        configs(recorder, c.copyDB);
        // Added on top of the config answers, so the push gets past reading both installations and
        // fails only at the chosen command.
        if (!c.failing.empty()) recorder.answerContaining(c.failing, c.answer);
        auto backup = pushWordPressToLive(live, pushRequest<WPPushRequest>(home), {}, backups);
        ASSERT_FALSE(backup);
        EXPECT_EQ(backup.error().status, c.status);
        EXPECT_TRUE(backup.error().error.starts_with(c.errorStart)) << backup.error().error;
        EXPECT_EQ(backup.error().message, c.message);
        Calls calls = test::cmsCommands(recorder);
        // back() on an empty list is undefined, so the test stops here if nothing was run.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), c.last);
    }
}

// The site starts offline, so a '0' found after the push must have been written by it. The prefix
// "jos_" returns in the table names of the URL updates.
constexpr std::string_view joomlaConfig =
    "<?php\nclass JConfig {\n"
    "\tpublic $offline = '1';\n"
    "\tpublic $db = '{db}';\n"
    "\tpublic $user = 'live_user';\n"
    "\tpublic $password = 'pw';\n"
    "\tpublic $dbprefix = 'jos_';\n"
    "}\n";

// Works on a copy of the template. The 4 is the length of "{db}"; if the marker were missing,
// replace() would throw std::out_of_range.
std::string joomlaConfigOf(const std::string& db) {
    std::string text(joomlaConfig);
    return text.replace(text.find("{db}"), 4, db);
}

// The live site, offline before the push, is online after it; the URLs are replaced with the
// live account in the params of three tables.
TEST(JoomlaLivePush, BacksUpCopiesAndReplacesURLsThenPutsTheSiteOnline) {
    test::TempDir dir;
    const std::string home = dir / "home";
    // Unlike the WordPress tests, which script wp-cli's answers, this one needs real files: the
    // settings are read from each configuration.php.
    dir.write("home/public_html/configuration.php", joomlaConfigOf("live_db"));
    dir.write("home/staging/configuration.php", joomlaConfigOf("staging_db"));
    std::filesystem::create_directories(dir / "backups");
    const joomla::JoomlaSite live{.dir = home + "/public_html", .user = "nobody", .home = home};
    exec::RecordingRunner recorder;
    auto backup = pushJoomlaToLive(live, pushRequest<JoomlaPushRequest>(home), {}, dir / "backups");
    ASSERT_TRUE(backup) << backup.error().error;
    EXPECT_TRUE(backup->starts_with(dir / "backups/joomla_prod_backup_")) << *backup;
    Calls calls = test::cmsCommands(recorder);
    // The arguments name no database, since each statement names live_db itself.
    const Args replace = client("mysql", {"-N", "-B"});
    // Four commands for backup and copy, three URL updates and the cache make eight. The iterators
    // and calls[7] below need them all, so a wrong count ends the test.
    ASSERT_EQ(calls.size(), 8u);
    // No command switches the site offline or online here, because that is done in
    // configuration.php. The same file is excluded from rsync, so the live database settings
    // survive the copy.
    EXPECT_EQ(Calls(calls.begin(), calls.begin() + 4),
              (Calls{backupDump,
                     {"rsync", "-a", "--no-devices", "--no-specials", "-z", "--delete",
                      "--exclude=configuration.php", "--exclude=.env", home + "/staging/",
                      live.dir + "/"},
                     liveLoad,
                     stagingDump}));
    EXPECT_EQ(Calls(calls.begin() + 4, calls.begin() + 7), (Calls{replace, replace, replace}));
    EXPECT_EQ(calls[7].back(), "cache:clean");
    // The three tables in this order, each through the live account.
    std::vector<std::string> updates;
    // The SQL reaches the client as input, not as an argument, so the recorded commands alone
    // would not show it. Other inputs are passed over.
    for (const std::string& input : recorder.inputs()) {
        if (input.starts_with("UPDATE")) updates.push_back(input);
    }
    ASSERT_EQ(updates.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const std::string table = std::vector<std::string>{"extensions", "menu", "modules"}[i];
        // The WHERE clause limits the update to rows that hold the staging URL, so other rows are
        // not touched.
        EXPECT_EQ(updates[i], "UPDATE `live_db`.`jos_" + table +
                                  "` SET params = REPLACE(params, "
                                  "'https://staging.example.test', 'https://live.example.test') "
                                  "WHERE params LIKE '%https://staging.example.test%'");
    }
    const std::string after = test::fileText(live.dir + "/configuration.php");
    EXPECT_NE(after.find("$offline = '0';"), std::string::npos) << after;
}

}  // namespace
}  // namespace tamrel::staging
